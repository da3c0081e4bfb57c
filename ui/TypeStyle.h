#pragma once
// How a piece of text looks: face, em size, tracking and case. The roles are the fixed
// set of styles the editor's texts use.

namespace sheerstone::ui::type {

struct Style {
    int weight = 400;       // 400 or 600
    float size = 10.0f;     // em size in design units
    float tracking = 0.0f;  // extra space after every glyph, in em
    bool upper = false;     // draw upper-cased
    int family = 0;         // 0 sans (Archivo), 1 mono (IBM Plex Mono)
};

// 0 = Archivo 400, 1 = Archivo 600, 2 = IBM Plex Mono Regular.
constexpr int faceIndex(const Style& style) noexcept {
    if (style.family == 1) return 2;
    return style.weight > 599 ? 1 : 0;
}

namespace role {
inline constexpr Style scale{400, 10.0f, 0.0f, false, 0};
inline constexpr Style label{600, 10.0f, 0.08f, false, 0};
inline constexpr Style tag{600, 11.0f, 0.0f, false, 0};
inline constexpr Style value{400, 13.0f, 0.0f, false, 0};
inline constexpr Style monoTarget{400, 13.0f, 0.0f, false, 1};
inline constexpr Style drive{400, 16.0f, 0.0f, false, 0};
inline constexpr Style product{600, 13.0f, 2.0f / 13.0f, false, 0};
inline constexpr Style productDim{400, 13.0f, 2.0f / 13.0f, false, 0};
inline constexpr Style monoLabel{400, 8.0f, 0.16f, false, 1};
inline constexpr Style caption{400, 11.0f, 0.0f, false, 0};
inline constexpr Style monoBig{400, 26.0f, 0.0f, false, 1};
inline constexpr Style monoNote{400, 9.0f, 0.0f, false, 1};
inline constexpr Style monoRow{400, 11.0f, 0.0f, false, 1};
inline constexpr Style monoMid{400, 18.0f, 0.0f, false, 1};
}  // namespace role

}  // namespace sheerstone::ui::type
