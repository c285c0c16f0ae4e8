/*
 * Works out what one deck's card shows, paints it and handles picking a position on it.
 * `draw_deck_card` takes a `DeckCardState` from the lists and playback, a `DeckCardLayout` from
 * the free space, hands both to `paint_card`, then lays the waveform button, slider and meters on
 * and under the painted card. Picks from the waveform and the slider meet in
 * `apply_position_pick`, which seeks the engine or sets the cue. The state, layout, text and pick
 * functions make no ImGui calls. A drag in progress lives in `PlaybackState::seek_preview` between
 * frames.
 */
#include "app/decks/deck_card.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string_view>

#include <imgui.h>

#include "app/decks/start.h"
#include "app/lists/list_columns.h"
#include "app/ui/skin_widgets.h"
#include "app/ui/text_widgets.h"
#include "common/path_identity.h"

namespace qv {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

ImU32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) { return IM_COL32(r, g, b, a); }
ImU32 rgb(Rgb c) { return IM_COL32(c.r, c.g, c.b, 255); }
ImVec2 vec(PointF p) { return ImVec2(p.x, p.y); }

std::optional<double> duration_secs(const Track& t) {
    if (!t.duration) return std::nullopt;
    return t.duration->as_secs_f64();
}

// Texts from the library (titles, artists) are drawn as they are: never as a format.
ImVec2 text_size(ImFont* font, float size, std::string_view text) {
    // Begin and end are both passed, as a `string_view` need not end in a null character.
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
}

void text_at(ImDrawList* dl, ImFont* font, float size, ImVec2 pos, ImU32 col, std::string_view text,
             const ImVec4* clip = nullptr) {
    dl->AddText(font, size, pos, col, text.data(), text.data() + text.size(), 0.0f, clip);
}

// Horizontally centred on `cx` with its top at `top`.
void text_centred_top(ImDrawList* dl, ImFont* font, float size, float cx, float top, ImU32 col,
                      std::string_view text) {
    const ImVec2 ts = text_size(font, size, text);
    text_at(dl, font, size, ImVec2(cx - ts.x * 0.5f, top), col, text);
}

// Centred on a point both ways.
void text_centred(ImDrawList* dl, ImFont* font, float size, ImVec2 centre, ImU32 col, std::string_view text,
                  const ImVec4* clip = nullptr) {
    const ImVec2 ts = text_size(font, size, text);
    text_at(dl, font, size, ImVec2(centre.x - ts.x * 0.5f, centre.y - ts.y * 0.5f), col, text, clip);
}

// Figures in the monospace face, which holds ASCII only: other characters (the arrow, the dash)
// come from the proportional face, run by run.
void figures_centred_top(ImDrawList* dl, ImFont* mono, ImFont* prop, float size, float cx, float top, ImU32 col,
                         std::string_view text) {
    // A stretch of text in one face, measured first because the whole width must be known before
    // the line can be centred.
    struct Run {
        ImFont* font;
        std::string_view text;
        float width;
    };
    // "BPM 120.0 → 122.4" takes three runs. Whatever follows a sixteenth run is not drawn.
    Run runs[16];
    int count = 0;
    float width = 0.0f;
    for (std::size_t i = 0; i < text.size() && count < 16;) {
        // Every byte of a non-ASCII character in UTF-8 is 0x80 or above, so a run never ends
        // inside a character.
        const bool ascii = static_cast<unsigned char>(text[i]) < 0x80;
        std::size_t j = i;
        while (j < text.size() && (static_cast<unsigned char>(text[j]) < 0x80) == ascii) ++j;
        ImFont* font = ascii ? mono : prop;
        const std::string_view part = text.substr(i, j - i);
        runs[count] = {font, part, text_size(font, size, part).x};
        width += runs[count++].width;
        i = j;
    }
    float x = cx - width * 0.5f;
    for (int r = 0; r < count; ++r) {
        text_at(dl, runs[r].font, size, ImVec2(x, top), col, runs[r].text);
        x += runs[r].width;
    }
}

void gradient(ImDrawList* dl, ImVec2 min, ImVec2 max, std::initializer_list<GradientStop> stops) {
    add_mesh(dl, build_gradient_mesh(min, max, stops.begin(), stops.size()));
}

// The platter picture: a fan cut from the skin, turned by the disc angle.
void platter_fan(ImDrawList* dl, TextureId skin, ImVec2 c, float radius, DeckSide side, float angle) {
    if (!skin) return;
    // Texture coordinates run from 0 to 1: deck A's centre is 108 / 374 ≈ 0.289 across, deck B's
    // 267 / 374 ≈ 0.714. The radius is divided by the width and the height separately, so that the
    // cut is round in a 374 x 207 picture.
    const float cu = (side == DeckSide::A ? 108.0f : 267.0f) / 374.0f;
    const float cv = 108.0f / 207.0f;
    const float ru = 79.0f / 374.0f;
    const float rv = 79.0f / 207.0f;
    dl->PushTextureID(skin);
    // Must match what the loops write: 128 triangles of 3 indices, and 130 vertices, the centre
    // and 129 on the rim.
    dl->PrimReserve(128 * 3, 130);
    // Read after `PrimReserve`, which may restart the numbering, and before the first
    // `PrimWriteVtx`, which advances it.
    const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
    const ImU32 white = IM_COL32_WHITE;
    dl->PrimWriteVtx(c, ImVec2(cu, cv), white);
    // The 129th rim point lies at a full turn, on top of the first, and closes the fan.
    for (int k = 1; k <= 129; ++k) {
        const float theta = kTwoPi * static_cast<float>(k - 1) / 128.0f;
        // The rim stays where it is and the texture is sampled `angle` further back, so the
        // picture turns clockwise on screen, in step with the marker that `paint_card` puts at the
        // same angle.
        dl->PrimWriteVtx(ImVec2(c.x + radius * std::cos(theta), c.y + radius * std::sin(theta)),
                         ImVec2(cu + ru * std::cos(theta - angle), cv + rv * std::sin(theta - angle)), white);
    }
    for (int k = 2; k <= 129; ++k) {
        dl->PrimWriteIdx(base);
        dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + k - 1));
        dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + k));
    }
    dl->PopTextureID();
}

// Only adds to the draw list, from back to front, so moving a step changes what covers what. It
// creates no ImGui items; `draw_deck_card` adds those afterwards.
void paint_card(ImDrawList* dl, const ListState& lists, const ShellState& shell, DeckSide side, const DeckCardState& st,
                const DeckCardLayout& L) {
    ImFont* prop = ImGui::GetFont();
    ImFont* mono = shell.monospace_font ? shell.monospace_font : prop;
    const float s = L.scale;
    const float x = L.origin.x, y = L.origin.y, W = L.width;
    const ImVec2 card_min(x, y), card_max(x + W, y + L.height);
    const ImU32 accent = rgb(deck_accent(side));
    // `deck_card_state` has checked the index against this same library, so both must be used
    // within one frame, with no change to the library between them.
    const Track* track = st.track ? &lists.library[*st.track] : nullptr;

    // 1-3: shadow, body, border.
    dl->AddRectFilled(ImVec2(card_min.x, card_min.y + 3), ImVec2(card_max.x, card_max.y + 3), rgb(0, 0, 0), 5.0f);
    gradient(dl, ImVec2(card_min.x + 1, card_min.y + 1), ImVec2(card_max.x - 1, card_max.y - 1),
             {{0.0f, rgb(80, 80, 80)}, {0.02f, rgb(38, 42, 48)}, {0.42f, rgb(8, 10, 14)}, {0.95f, rgb(24, 28, 34)},
              {1.0f, rgb(0, 0, 0)}});
    dl->AddRect(card_min, card_max, rgb(88, 88, 88), 4.0f, 0, 1.0f);

    // 4: deck label.
    text_at(dl, prop, 13.0f * s, ImVec2(x + 14, y + 10 * s), accent, side == DeckSide::A ? "DECK A" : "DECK B");

    // 5: cover box.
    const float half = L.cover_side * 0.5f;
    const ImVec2 cmin(L.cover_centre.x - half, L.cover_centre.y - half);
    const ImVec2 cmax(L.cover_centre.x + half, L.cover_centre.y + half);
    dl->AddRectFilled(ImVec2(cmin.x, cmin.y + 2), ImVec2(cmax.x, cmax.y + 2), rgb(0, 0, 0), 3.0f);
    gradient(dl, cmin, cmax, {{0.0f, rgb(49, 55, 63)}, {0.5f, rgb(25, 29, 35)}, {1.0f, rgb(12, 15, 20)}});
    dl->AddRect(cmin, cmax, rgb(91, 91, 91), 2.0f, 0, 1.0f);
    // Looked up by path on every draw; until a texture is there the box shows "JACKET".
    const std::optional<TextureId> cover = track ? shell.cover_textures.find(track->path) : std::nullopt;
    if (cover)
        dl->AddImage(*cover, ImVec2(cmin.x + 2, cmin.y + 2), ImVec2(cmax.x - 2, cmax.y - 2));
    else
        text_centred(dl, prop, 10.0f * s, vec(L.cover_centre), rgb(160, 160, 160), "JACKET");

    // 6-9: platter base, rim, picture, spindle.
    const ImVec2 C = vec(L.platter_centre);
    const float R = L.platter_radius;
    dl->AddCircleFilled(ImVec2(C.x, C.y + 5), R + 5, rgb(0, 0, 0, 180));
    dl->AddCircleFilled(C, R + 3, rgb(0, 0, 0));
    for (int i = 0; i < 128; ++i) {
        const float a0 = kTwoPi * static_cast<float>(i) / 128.0f;
        const float a1 = kTwoPi * static_cast<float>(i + 1) / 128.0f;
        // The rim's light: from 220 at -0.8 radians, which is up and to the right as y grows
        // downwards, to 45 on the opposite side.
        const float shade = (std::cos(-0.8f - a0) * 0.5f + 0.5f) * 175.0f + 45.0f;
        const auto g = static_cast<std::uint8_t>(std::clamp(shade, 0.0f, 255.0f));
        dl->AddLine(ImVec2(C.x + (R + 2) * std::cos(a0), C.y + (R + 2) * std::sin(a0)),
                    ImVec2(C.x + (R + 2) * std::cos(a1), C.y + (R + 2) * std::sin(a1)), rgb(g, g, g), 3.0f);
    }
    platter_fan(dl, shell.skin_texture, C, R - 3, side, st.disc_angle);
    dl->AddCircleFilled(C, 3 * s, rgb(220, 220, 220));

    // 10: tonearm.
    const ImVec2 Q = vec(L.arm_pivot);
    dl->AddCircleFilled(Q, 8 * s, rgb(12, 12, 12));
    dl->AddCircle(Q, 8 * s, rgb(160, 160, 160), 0, 2.0f);
    const ImVec2 arm[3] = {Q, vec(L.arm_elbow), vec(L.arm_end)};
    // Three strokes along the same points, each thinner and lighter than the last, make the arm
    // look round.
    dl->AddPolyline(arm, 3, rgb(25, 25, 25), 0, 6 * s);
    dl->AddPolyline(arm, 3, rgb(170, 170, 170), 0, 3 * s);
    dl->AddPolyline(arm, 3, rgb(240, 240, 240), 0, s);

    // 11: marker.
    dl->AddCircleFilled(ImVec2(C.x + 0.72f * R * std::cos(st.disc_angle), C.y + 0.72f * R * std::sin(st.disc_angle)),
                        3.5f * s, accent);

    // 12-13: waveform box and waveform.
    const ImVec2 wmin = vec(L.wave_min), wmax = vec(L.wave_max);
    dl->AddRectFilled(wmin, wmax, rgb(5, 7, 10), 2.0f);
    const float box_w = wmax.x - wmin.x, box_h = wmax.y - wmin.y;
    const float mid = (wmin.y + wmax.y) * 0.5f;
    // The position can run past the stated duration; the play head must not leave the box.
    const float played = std::min(st.progress, 1.0f);
    if (track && !track->waveform.empty()) {
        const std::size_t n = track->waveform.size();
        const float d = box_w / static_cast<float>(n);
        // At least one pixel wide: with 752 samples in a box of 376 the step is 0.5, and the bars
        // overlap instead of fading out.
        const float line_w = std::max(d, 1.0f);
        for (std::size_t i = 0; i < n; ++i) {
            const float v = std::clamp(track->waveform[i], 0.0f, 1.0f);  // NaN draws as silence
            // Each side reaches 0.46 of the box, so a full sample fills 92% of its height.
            const float reach = (std::isnan(v) ? 0.0f : v) * box_h * 0.46f;
            const float xi = x + 12 + static_cast<float>(i) * d;
            // With 100 samples and `played` at 0.25, bars 0 to 25 are lit. At 0 the first bar
            // already is.
            const bool lit = static_cast<float>(i) / static_cast<float>(n) <= played;
            dl->AddRectFilled(ImVec2(xi - line_w * 0.5f, mid - reach), ImVec2(xi + line_w * 0.5f, mid + reach),
                              lit ? accent : rgb(92, 92, 92));
        }
        const float head = x + 12 + played * box_w;
        dl->AddLine(ImVec2(head, wmin.y), ImVec2(head, wmax.y), rgb(255, 255, 255), 2.0f);
    } else {
        // Shown for a card without a track as well as for a track whose waveform is still empty.
        text_centred(dl, prop, 9.0f * s, ImVec2((wmin.x + wmax.x) * 0.5f, mid), rgb(96, 96, 96),
                     "WAVEFORM ANALYZING...");
    }

    // 14: spinning ring.
    if (st.spinning) dl->AddCircle(C, R - 10 * s, accent, 0, 1.0f);

    // 15-18: artist, title, BPM, times.
    const std::string_view artist = track && !track->artist.empty() ? std::string_view(track->artist) : "Artist —";
    text_centred_top(dl, prop, 18.0f * s, x + W / 2, y + 234 * s, rgb(220, 220, 220), artist);
    // The title is centred and then clipped, so a long one loses both its ends and never runs over
    // the card's border.
    const ImVec4 title_clip(x + 12, y + 256 * s, x + W - 12, y + 282 * s);
    text_centred(dl, prop, 22.0f * s, ImVec2(x + W / 2, y + 269 * s), rgb(255, 255, 255),
                 track ? std::string_view(track->title) : std::string_view("曲未選択"), &title_clip);
    figures_centred_top(dl, mono, prop, 18.0f * s, x + W / 2, y + 284 * s, accent,
                        deck_bpm_text(track ? track->bpm : std::nullopt, st.rate));
    figures_centred_top(dl, mono, prop, 17.0f * s, x + W / 2, y + 307 * s, rgb(220, 220, 220),
                        deck_time_text(st.time_position, track ? track->duration : std::nullopt));
}

}  // namespace

Rgb deck_accent(DeckSide side) { return side == DeckSide::A ? Rgb{245, 197, 76} : Rgb{96, 210, 237}; }

// Reads the lists and playback without changing them. During a crossfade one card is `outgoing`
// and the other `current_side`, and each takes its position and rate from its own source.
DeckCardState deck_card_state(const ListState& lists, const PlaybackState& playback, DeckSide side) {
    DeckCardState st;
    const bool card_b = side == DeckSide::B;
    // The same rule as the track the card shows: B only while playing on deck B. Once stopped,
    // card A shows the entry START plays, also after a QUEUE that ended on B.
    st.current_side = card_b == (playback.playing && playback.current_on_deck_b);
    st.outgoing = playback.outgoing_view && playback.outgoing_view->on_deck_b == card_b;
    // An index outside the library counts as no track, so the code that follows may use `st.track`
    // once it is set.
    if (auto idx = deck_track_index(lists, playback, side); idx && *idx < lists.library.size()) st.track = idx;
    const Track* track = st.track ? &lists.library[*st.track] : nullptr;

    // The outgoing deck has its own position. Otherwise the current card follows
    // `playback.position` and the waiting one stands at zero. A stopped card A shows the cue, but
    // only one set for the very track it shows; a cue left from another track is passed over.
    if (st.outgoing)
        st.play_position = playback.outgoing_view->position;
    else if (card_b || playback.playing)
        st.play_position = st.current_side ? playback.position : TimeSpan{};
    else if (track && playback.cue && paths_equal(playback.cue->path, track->path))
        st.play_position = playback.cue->position;

    // The floor of 0.001 s keeps a zero duration from dividing by zero. 50 s into a track of 200 s
    // gives 0.25. The result may exceed 1; `paint_card` caps it.
    if (track && track->duration)
        st.progress = static_cast<float>(st.play_position.as_secs_f64() / std::max(*duration_secs(*track), 0.001));

    if (st.outgoing)
        st.rate = playback.outgoing_rate;
    else if (playback.playing && st.current_side)
        st.rate = playback.current_rate;

    // The time shown is where the play head and the slider stand, so the stopped card A shows
    // where START begins, not where the last track stopped.
    st.time_position = st.play_position;

    st.spinning = playback.playing && !playback.paused && !playback.loading && (st.current_side || st.outgoing);
    // A record's 33.333 turns a minute: one turn takes 1.8 s, so 0.9 s gives about 3.14 radians.
    // The remainder is taken in double, before narrowing to float, so that the angle stays exact
    // late in a long track.
    if (st.spinning)
        st.disc_angle = static_cast<float>(
            std::fmod(st.play_position.as_secs_f64() * 2.0 * std::numbers::pi * 33.333 / 60.0, 2.0 * std::numbers::pi));
    // True only with a track that has a duration, which lets `draw_deck_card` read both unchecked.
    // At most one card is seekable at a time, card A when stopped and the current one while
    // playing, so a single `seek_preview` serves both.
    st.seekable = track && track->duration && !playback.loading && !playback.outgoing_view &&
                  ((side == DeckSide::A && !playback.playing) || (playback.playing && st.current_side));
    return st;
}

// Everything is placed from the origin and one scale, so the parts keep their proportions. The
// platter's clamp needs a low bound no greater than its high one: the first is at most W / 2 and
// the second at least W / 2, for any width.
DeckCardLayout deck_card_layout(float x, float y, float W, float H) {
    DeckCardLayout L;
    L.origin = {x, y};
    L.width = W;
    // The 62 taken off leave room below the card for the slider and the meters.
    L.height = std::clamp(H - 62.0f, 95.0f, 550.0f);
    // The tighter of height and width decides: H = 392 and W = 400 give a scale of 1, while W =
    // 200 at that height gives 0.5. The 0.3 bounds only the width's share; a card of the least
    // height, 95, still comes to about 0.288.
    const float s = std::min({L.height / 330.0f, std::max(W / 400.0f, 0.3f), 1.6f});
    L.scale = s;
    L.cover_side = 104 * s;
    // At W = 400 the centre is 72 from the left edge. Very narrow and wide cards stop at 66 and
    // 92.
    L.cover_centre = {x + std::clamp(0.18f * W, 66.0f, 92.0f), y + 123 * s};
    // The platter keeps clear of the cover on narrow cards and of the right edge on wide ones.
    L.platter_centre = {x + std::clamp(0.64f * W, std::min(W / 2, 120.0f), std::max(W - 80 * s, W / 2)),
                        y + 126 * s};
    const float R = 76 * s;
    L.platter_radius = R;
    // Pivot, elbow and end are each offset from the point before, so the arm follows the platter
    // when it moves.
    L.arm_pivot = {L.platter_centre.x + R + 22 * s, L.platter_centre.y - R + 8 * s};
    L.arm_elbow = {L.arm_pivot.x - 8 * s, L.arm_pivot.y + 57 * s};
    L.arm_end = {L.arm_elbow.x - 16 * s, L.arm_elbow.y + 15 * s};
    // `paint_card` starts the bars and the play head at its own `x + 12`; the inset here must stay
    // equal to that.
    L.wave_min = {x + 12, y + 198 * s};
    L.wave_max = {x + W - 12, y + 232 * s};
    return L;
}

std::string deck_bpm_text(std::optional<float> bpm, float rate) {
    if (!bpm) return "BPM —";
    char buf[96];
    const double b = static_cast<double>(*bpm);
    // A rate within 0.001 of 1 would show the same figure twice. A BPM of 120 at rate 1.02 reads
    // "BPM 120.0 → 122.4".
    if (std::fabs(rate - 1.0f) >= 0.001f)
        std::snprintf(buf, sizeof buf, "BPM %.1f → %.1f", b, static_cast<double>(*bpm * rate));
    else
        std::snprintf(buf, sizeof buf, "BPM %.1f", b);
    return buf;
}

std::string deck_time_text(TimeSpan position, std::optional<TimeSpan> duration) {
    return minutes_seconds_text(position) + " / " + (duration ? minutes_seconds_text(*duration) : std::string("--:--"));
}

std::optional<double> pick_fraction(float pointer_x, float box_left, float box_width) {
    // Written as a negation so that a NaN width is refused along with zero and negative ones.
    if (!(box_width > 0.0f) || !std::isfinite(box_width)) return std::nullopt;
    // For a box at 100 that is 200 wide, a pointer at 150 gives 0.25, and one dragged out to 350
    // is held at 1.
    const double f = (static_cast<double>(pointer_x) - box_left) / box_width;
    if (std::isnan(f)) return std::nullopt;
    return std::clamp(f, 0.0, 1.0);
}

std::optional<TimeSpan> pick_target(std::optional<TimeSpan> duration, double fraction) {
    if (!duration || !std::isfinite(fraction)) return std::nullopt;
    // A pick at the far right stops just short of the end: in a track of 200 s it lands on 199.98
    // s.
    const double f = std::min(std::clamp(fraction, 0.0, 1.0), 0.9999);
    // In nanoseconds through a double: saturates at the longest span instead of wrapping.
    return TimeSpan::from_secs_f64(duration->as_secs_f64() * f);
}

// While playing, only the engine is told, and the seek carries the play id it was meant for. When
// stopped, there is no running deck to seek, so the target is kept as the cue.
void apply_position_pick(PlaybackState& playback, EngineLink& engine, const Track& track, TimeSpan target) {
    if (playback.playing) {
        (void)engine.command_tx.send(command::Seek{playback.play_generation, target});
        return;
    }
    // The path goes with the position, so that `deck_card_state` can tell whether the cue belongs
    // to the track shown.
    playback.cue = CuePoint{track.path, target};
    playback.position = target;
}

// The state is taken once at the top, so a pick made further down shows from the next frame.
void draw_deck_card(DeckSide side, const ListState& lists, PlaybackState& playback, EngineLink& engine,
                    const ShellState& shell) {
    const DeckCardState st = deck_card_state(lists, playback, side);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const DeckCardLayout L = deck_card_layout(origin.x, origin.y, avail.x, avail.y);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    paint_card(dl, lists, shell, side, st, L);
    ImGui::Dummy(ImVec2(std::max(L.width, 1.0f), L.height));  // the card itself senses nothing
    // The waveform button is placed back over the painted card, which moves the cursor; it returns
    // here so that the slider and meters go below the card.
    const ImVec2 after_card = ImGui::GetCursorScreenPos();

    // Picking on the waveform box.
    const ImVec2 wmin = vec(L.wave_min);
    const ImVec2 wsize(L.wave_max.x - L.wave_min.x, L.wave_max.y - L.wave_min.y);
    // A card narrower than 24 has a box of negative width, and `InvisibleButton` does not accept a
    // size of zero.
    if (wsize.x > 0 && wsize.y > 0) {
        ImGui::SetCursorScreenPos(wmin);
        // Disabled rather than left out, so that hovering can still explain why the position
        // cannot be changed.
        ImGui::BeginDisabled(!st.seekable);
        ImGui::InvisibleButton("##waveform", wsize);
        ImGui::EndDisabled();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            ImGui::BeginTooltip();
            ImGui::TextUnformatted(st.seekable ? "クリック / ドラッグで再生位置を指定"
                                               : "切り替え中・待機デッキは位置変更できません");
            ImGui::EndTooltip();
        }
        // Applied once, on release, wherever the pointer is by then; `pick_fraction` holds it to
        // the box. `seekable` must be tested before the track is read.
        if (st.seekable && ImGui::IsItemDeactivated() && ImGui::IsMousePosValid()) {
            const Track& track = lists.library[*st.track];
            if (auto f = pick_fraction(ImGui::GetIO().MousePos.x, wmin.x, wsize.x))
                if (auto target = pick_target(track.duration, *f)) apply_position_pick(playback, engine, track, *target);
        }
        ImGui::SetCursorScreenPos(after_card);
    }

    // The "位置" slider: the value follows the thumb while it is held, and is applied on release.
    if (st.seekable) {
        const Track& track = lists.library[*st.track];
        const auto max_secs = static_cast<float>(track.duration->as_secs_f64());  // finite for any span
        // While the thumb is held the preview stands in for the play position, which moves on
        // during playback and would pull the thumb away.
        float value = playback.seek_preview.value_or(st.play_position.as_secs_f32());
        ImGui::SetNextItemWidth(kSliderWidth);
        const bool changed = ImGui::SliderFloat("位置", &value, 0.0f, max_secs, "%.1f");
        const bool held = ImGui::IsItemActive();
        std::optional<float> apply;
        if (held) {
            if (changed) playback.seek_preview = value;
        } else if (ImGui::IsItemDeactivated()) {
            // Letting go without having moved the thumb applies nothing, so a mere click on the
            // thumb does not seek.
            if (playback.seek_preview || ImGui::IsItemDeactivatedAfterEdit()) apply = playback.seek_preview.value_or(value);
        } else if (changed) {
            apply = value;
        }
        if (apply) {
            // Cleared before the pick is applied, so the slider follows the play position again.
            playback.seek_preview.reset();
            apply_position_pick(playback, engine, track, TimeSpan::from_secs_f32(*apply));
        }
    }

    // Meters: the peaks of the deck this card shows.
    float left = 0.0f, right = 0.0f;
    // In a crossfade both cards show their own deck's peaks. A card that is neither outgoing nor
    // current keeps its meters at zero.
    if (st.outgoing) {
        left = playback.outgoing_view->peak_left;
        right = playback.outgoing_view->peak_right;
    } else if (st.current_side) {
        left = playback.current_peaks[0];
        right = playback.current_peaks[1];
    }
    draw_level_meter("L", left);
    draw_level_meter("R", right);
}

}  // namespace qv
