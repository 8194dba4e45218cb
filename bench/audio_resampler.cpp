// Which variable-ratio sample-rate converter the drift-corrected resampling uses: the candidates converting
// one source in 10 ms chunks with a ratio that changes on every chunk, in nanoseconds per input sample.
// libsoxr is loaded at run time so that the program needs no link to it.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include <dlfcn.h>
#include <samplerate.h>
#include <soxr.h>

namespace {

using Steady = std::chrono::steady_clock;

std::vector<float> tone(double rate, double seconds) {
    std::vector<float> out(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * i / rate));
    return out;
}

double wobble(std::size_t position, double nominal) { return nominal * (1.0 + 0.001 * std::sin(static_cast<double>(position) * 1e-5)); }

double libsamplerate_ns(int converter, double rate, const std::vector<float>& in) {
    int error = 0;
    SRC_STATE* state = src_new(converter, 1, &error);
    const double nominal = 48000.0 / rate;
    const std::size_t chunk = static_cast<std::size_t>(rate) / 100;
    std::vector<float> out(chunk * 2);
    const auto start = Steady::now();
    for (std::size_t p = 0; p + chunk <= in.size(); p += chunk) {
        SRC_DATA d{};
        d.data_in = &in[p];
        d.input_frames = static_cast<long>(chunk);
        d.data_out = out.data();
        d.output_frames = static_cast<long>(out.size());
        d.src_ratio = wobble(p, nominal);
        src_process(state, &d);
    }
    const double s = std::chrono::duration<double>(Steady::now() - start).count();
    src_delete(state);
    return s * 1e9 / static_cast<double>(in.size());
}

double soxr_ns(double rate, const std::vector<float>& in) {
    void* lib = dlopen("libsoxr.so.0", RTLD_NOW);
    if (lib == nullptr) return -1.0;
    auto create = reinterpret_cast<decltype(&soxr_create)>(dlsym(lib, "soxr_create"));
    auto io_spec = reinterpret_cast<decltype(&soxr_io_spec)>(dlsym(lib, "soxr_io_spec"));
    auto quality = reinterpret_cast<decltype(&soxr_quality_spec)>(dlsym(lib, "soxr_quality_spec"));
    auto set_ratio = reinterpret_cast<decltype(&soxr_set_io_ratio)>(dlsym(lib, "soxr_set_io_ratio"));
    auto process = reinterpret_cast<decltype(&soxr_process)>(dlsym(lib, "soxr_process"));
    auto destroy = reinterpret_cast<decltype(&soxr_delete)>(dlsym(lib, "soxr_delete"));
    const double nominal = 48000.0 / rate;
    const std::size_t chunk = static_cast<std::size_t>(rate) / 100;
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = quality(SOXR_HQ, SOXR_VR);
    soxr_t s = create(1.0 / nominal * 1.04 * 1.04, 1, 1, &error, &io, &q, nullptr);
    if (error != nullptr) return -1.0;
    set_ratio(s, 1.0 / nominal, 0);
    std::vector<float> out(chunk * 2);
    const auto start = Steady::now();
    for (std::size_t p = 0; p + chunk <= in.size(); p += chunk) {
        set_ratio(s, 1.0 / wobble(p, nominal), chunk);
        std::size_t used = 0;
        std::size_t made = 0;
        process(s, &in[p], chunk, &used, out.data(), out.size(), &made);
    }
    const double secs = std::chrono::duration<double>(Steady::now() - start).count();
    destroy(s);
    dlclose(lib);
    return secs * 1e9 / static_cast<double>(in.size());
}

}  // namespace

int main() {
    std::printf("ns per input sample, 60 s of one source, ratio changed every 10 ms chunk\n");
    for (double rate : {48000.0, 44100.0}) {
        const auto in = tone(rate, 60.0);
        std::printf("%5.0f Hz: libsamplerate linear %.1f, libsamplerate sinc-fastest %.1f, libsoxr variable-rate %.1f\n",
                    rate, libsamplerate_ns(SRC_LINEAR, rate, in), libsamplerate_ns(SRC_SINC_FASTEST, rate, in),
                    soxr_ns(rate, in));
    }
    return 0;
}
