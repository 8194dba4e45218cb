#include "tray/tray_view.hpp"

#include <fmt/format.h>

namespace norvexia_recorder_lib::tray {

std::string elapsed_text(std::int64_t elapsed_ms) {
    const std::int64_t e = elapsed_ms < 0 ? 0 : elapsed_ms;
    const std::int64_t hours = e / 3'600'000;
    const std::int64_t minutes = (e / 1000 % 3600) / 60;
    const std::int64_t seconds = e / 1000 % 60;
    if (e <= 3'599'999) {
        return fmt::format("{:02}:{:02}", minutes, seconds);
    }
    return fmt::format("{}:{:02}:{:02}", hours, minutes, seconds);
}

std::string tray_status_text(const state::UiStatus& status, bool paired) {
    // The recorder's state outranks an upload problem here, while the icon shows the problem first: the
    // line tells what is happening now, the icon what needs the user.
    if (status.quitting) {
        return "Ukončuji — dokončuji nahrávku…";
    }
    if (!paired) {
        return "Nespárováno — připoj k Norvexia";
    }
    if (status.state_text == "paused") {
        return "Pozastaveno " + elapsed_text(status.elapsed_ms);
    }
    if (status.state_text == "encoding") {
        return "Zpracovávám nahrávku…";
    }
    if (status.state_text == "recording") {
        return "Nahrávám " + elapsed_text(status.elapsed_ms);
    }
    if (status.problem) {
        return "Chyba — otevři okno aplikace";
    }
    if (!status.uploading) {
        return "Připraveno";
    }
    return "Nahrávám na server…";
}

TrayView compute_tray_view(const TrayInputs& inputs) {
    const state::UiStatus& status = inputs.status;
    TrayView view;
    view.status_text = tray_status_text(status, inputs.paired);
    view.autostart_checked = inputs.autostart;
    if (status.state_text == "paused") {
        view.start_stop_text = stop_text;
        view.pause_resume_text = resume_text;
        view.pause_resume_enabled = true;
        view.icon = TrayIconKind::Paused;
    } else if (status.state_text == "recording") {
        view.start_stop_text = stop_text;
        view.pause_resume_text = pause_text;
        view.pause_resume_enabled = true;
        view.icon = TrayIconKind::Recording;
    } else {
        view.start_stop_text = start_text;
        view.pause_resume_text = pause_text;
        view.pause_resume_enabled = false;
        if (!inputs.paired || status.problem) {
            view.icon = TrayIconKind::Attention;
        } else if (status.uploading || status.state_text == "encoding") {
            view.icon = TrayIconKind::Busy;
        } else {
            view.icon = TrayIconKind::Idle;
        }
    }
    return view;
}

}  // namespace norvexia_recorder_lib::tray
