#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <set>

#include "tray/tray_icon.hpp"

namespace tray = norvexia_recorder_lib::tray;
using tray::TrayIconKind;

namespace {

constexpr TrayIconKind all_kinds[] = {TrayIconKind::Idle, TrayIconKind::Recording, TrayIconKind::Paused,
                                      TrayIconKind::Busy, TrayIconKind::Attention};

int alpha(const tray::TrayIconImage& image, int row, int col) { return image.rgba[(row * 32 + col) * 4 + 3]; }

double covered_pixels(const tray::TrayIconImage& image) {
    double sum = 0;
    for (int p = 0; p < 32 * 32; ++p) sum += image.rgba[p * 4 + 3];
    return sum / 255.0;
}

struct Colour {
    TrayIconKind kind;
    int r, g, b;
};

TEST(TrayIcon, EveryPixelCarriesTheKindsColourAndANinthStepAlpha) {
    const Colour colours[] = {
        {TrayIconKind::Idle, 208, 212, 217},      {TrayIconKind::Recording, 229, 72, 77},
        {TrayIconKind::Paused, 208, 212, 217},    {TrayIconKind::Busy, 208, 212, 217},
        {TrayIconKind::Attention, 245, 165, 36},
    };
    // 0 to 9 covered samples out of 3 × 3.
    const std::set<int> steps{0, 28, 57, 85, 113, 142, 170, 198, 227, 255};
    for (const auto& c : colours) {
        const auto image = tray::render_tray_icon(c.kind);
        ASSERT_EQ(image.rgba.size(), 4096u);
        std::set<int> seen;
        for (int p = 0; p < 32 * 32; ++p) {
            ASSERT_EQ(image.rgba[p * 4 + 0], c.r) << static_cast<int>(c.kind) << " pixel " << p;
            ASSERT_EQ(image.rgba[p * 4 + 1], c.g);
            ASSERT_EQ(image.rgba[p * 4 + 2], c.b);
            seen.insert(image.rgba[p * 4 + 3]);
        }
        EXPECT_TRUE(std::includes(steps.begin(), steps.end(), seen.begin(), seen.end()))
            << "kind " << static_cast<int>(c.kind);
        EXPECT_TRUE(seen.contains(0) && seen.contains(255));
    }
    // Between them the edges pass through every partial step.
    std::set<int> all;
    for (TrayIconKind kind : all_kinds) {
        const auto image = tray::render_tray_icon(kind);
        for (int p = 0; p < 32 * 32; ++p) all.insert(image.rgba[p * 4 + 3]);
    }
    EXPECT_EQ(all, steps);
}

TEST(TrayIcon, ShapesAreMirroredLeftToRight) {
    for (TrayIconKind kind : all_kinds) {
        const auto image = tray::render_tray_icon(kind);
        for (int row = 0; row < 32; ++row) {
            for (int col = 0; col < 16; ++col) {
                // At most one sample may land on the other side of a boundary by rounding.
                EXPECT_LE(std::abs(alpha(image, row, col) - alpha(image, row, 31 - col)), 29)
                    << static_cast<int>(kind) << " row " << row << " col " << col;
            }
        }
    }
}

struct Pixel {
    const char* where;
    TrayIconKind kind;
    int row, col;
    int alpha;
};

TEST(TrayIcon, GeometryAtChosenPixels) {
    // Pixel (row, col) covers x in [col/32, (col+1)/32] and y in [row/32, (row+1)/32], y down.
    const Pixel pixels[] = {
        {"circle: hole in the middle", TrayIconKind::Idle, 16, 16, 0},
        {"circle: hole in the middle", TrayIconKind::Idle, 15, 15, 0},
        {"circle: ring on the right", TrayIconKind::Idle, 16, 26, 255},
        {"circle: ring on the left", TrayIconKind::Idle, 16, 5, 255},
        {"circle: ring at the top", TrayIconKind::Idle, 5, 16, 255},
        {"circle: outside the ring", TrayIconKind::Idle, 16, 29, 0},
        {"circle: corner", TrayIconKind::Idle, 0, 0, 0},
        {"disc: centre", TrayIconKind::Recording, 16, 16, 255},
        {"disc: inside its right edge", TrayIconKind::Recording, 16, 26, 255},
        {"disc: outside", TrayIconKind::Recording, 16, 28, 0},
        {"disc: corner", TrayIconKind::Recording, 31, 31, 0},
        {"bars: gap between them", TrayIconKind::Paused, 16, 15, 0},
        {"bars: gap between them", TrayIconKind::Paused, 16, 16, 0},
        {"bars: right bar", TrayIconKind::Paused, 16, 20, 255},
        {"bars: left bar", TrayIconKind::Paused, 16, 11, 255},
        {"bars: outside the right bar", TrayIconKind::Paused, 16, 23, 0},
        {"bars: top edge, two of three sample rows", TrayIconKind::Paused, 8, 20, 170},
        {"bars: above", TrayIconKind::Paused, 7, 20, 0},
        {"bars: below", TrayIconKind::Paused, 24, 20, 0},
        {"arrow: shaft", TrayIconKind::Busy, 24, 16, 255},
        {"arrow: beside the shaft", TrayIconKind::Busy, 24, 19, 0},
        {"arrow: below the shaft", TrayIconKind::Busy, 26, 16, 0},
        {"arrow: wide part of the head", TrayIconKind::Busy, 13, 22, 255},
        {"arrow: head's base edge, two of three sample rows", TrayIconKind::Busy, 14, 22, 170},
        {"arrow: under the head's wing", TrayIconKind::Busy, 16, 22, 0},
        {"arrow: above the tip", TrayIconKind::Busy, 5, 16, 0},
        {"exclamation: bar", TrayIconKind::Attention, 10, 16, 255},
        {"exclamation: beside the bar", TrayIconKind::Attention, 10, 19, 0},
        {"exclamation: dot", TrayIconKind::Attention, 23, 16, 255},
        {"exclamation: gap between bar and dot", TrayIconKind::Attention, 19, 16, 0},
        {"exclamation: above the bar", TrayIconKind::Attention, 5, 16, 0},
    };
    for (const auto& p : pixels) {
        const auto image = tray::render_tray_icon(p.kind);
        EXPECT_EQ(alpha(image, p.row, p.col), p.alpha) << p.where << " (" << p.row << ", " << p.col << ")";
    }
}

TEST(TrayIcon, ExclamationGapSpansTheWholeRow) {
    const auto image = tray::render_tray_icon(TrayIconKind::Attention);
    for (int col = 0; col < 32; ++col) EXPECT_EQ(alpha(image, 19, col), 0) << col;
}

// The samples quantise each edge to a third of a pixel, hence the tolerance.
TEST(TrayIcon, CoveredAreaMatchesTheShapesArea) {
    const double pixels_per_unit = 32.0 * 32.0;
    const double pi = std::numbers::pi;
    struct Area {
        TrayIconKind kind;
        double unit_area;
    };
    const Area areas[] = {
        {TrayIconKind::Idle, pi * (0.39 * 0.39 - 0.27 * 0.27)},
        {TrayIconKind::Recording, pi * 0.34 * 0.34},
        {TrayIconKind::Paused, 2 * 0.12 * 0.48},
        // Head triangle (height 0.26, half-width 0.2808 at its base) plus the shaft below it.
        {TrayIconKind::Busy, 0.26 * 0.2808 + 0.14 * (0.8 - 0.46)},
        {TrayIconKind::Attention, 0.15 * 0.38 + pi * 0.085 * 0.085},
    };
    for (const auto& a : areas) {
        EXPECT_NEAR(covered_pixels(tray::render_tray_icon(a.kind)), a.unit_area * pixels_per_unit,
                    0.06 * a.unit_area * pixels_per_unit + 2.0)
            << static_cast<int>(a.kind);
    }
}

TEST(TrayIcon, KindsDrawDifferentImages) {
    for (TrayIconKind a : all_kinds) {
        for (TrayIconKind b : all_kinds) {
            if (a != b) {
                EXPECT_NE(tray::render_tray_icon(a), tray::render_tray_icon(b));
            }
        }
    }
}

}  // namespace
