/*
 * Runs the studio as a modal loop: showScene opens the window on the main thread, and a Studio
 * object lives for that one run. Studio is the PreviewView of its PreviewController. The
 * controller marks planes and hands over composites through the overrides, and at the start of
 * each frame uploadTextures moves them into OpenGL before the panels draw. Layer edits go through
 * refresh, which recomposites, and reload, which reloads one layer's source; guarded puts the
 * layers and raw images back when a change throws. Library, favorites and presets are read and
 * written through the store path, and every dialog is an ImGui popup opened from flags.
 */
#include "studio/panels/scene_window.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "compositing/glass.h"
#include "image/png_write.h"
#include "media/video_source.h"
#include "studio/library_actions.h"
#include "studio/library_favorites.h"
#include "studio/library_listing.h"
#include "studio/library_store.h"
#include "studio/library_thumbnails.h"
#include "studio/panels/file_chooser.h"
#include "studio/panels/scene_renderer.h"
#include "studio/preset.h"
#include "studio/preset_store.h"
#include "studio/preview_bitmap.h"
#include "studio/preview_controller.h"
#include "studio/preview_gpu.h"
#include "studio/scene_controls.h"
#include "studio/scene_gestures.h"
#include "studio/scene_space.h"
#include "studio/starter_looks.h"

namespace quil {

namespace {

using window::Font;
using window::Window;

// Design size of the window, points.
constexpr float kWidth = 1400, kHeight = 720;
// The centre area holding the 3-D view (bottom-left corner, points).
constexpr float kAreaX = 284, kAreaY = 150;
// The accent colour of the tracking frame and the Apply button.
const ImVec4 kAccent(0.78f, 0.89f, 0.59f, 1);

ImU32 colour(const ImVec4& c) { return ImGui::ColorConvertFloat4ToU32(c); }

// Indexed by placement.blendMode, which is clamped to 0..5 before the combo uses it.
const char* const kBlendNames[] = {"Normal", "Multiply", "Screen", "Add", "Overlay", "Soft Light"};
// Indexed by blurStyle, clamped to 0..3 before use.
const char* const kBlurStyles[] = {"Soft blur", "Round bokeh", "6-blade bokeh", "Anamorphic bokeh"};

// An OpenGL texture of an 8-bit picture (rows top first), freed with the window's context.
struct PictureTexture {
    // w and h record the uploaded size, so library cards can fit a thumbnail without distorting
    // it; id 0 means nothing uploaded.
    GLuint id = 0;
    int w = 0, h = 0;
    void set(const std::uint8_t* bytes, int width, int height) {
        if (!id) glGenTextures(1, &id);
        glBindTexture(GL_TEXTURE_2D, id);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        w = width;
        h = height;
    }
    void release() {
        if (id) glDeleteTextures(1, &id);
        id = 0;
    }
};

// ImGui takes the OpenGL texture name as an opaque pointer-sized value, so the name is widened
// through uintptr_t.
ImTextureID textureId(GLuint id) { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id)); }

class Studio final : public PreviewView {
public:
    // aspect_ is the backdrop's height over its width, and 9/16 when its width is 0, matching the
    // renderer's own default.
    Studio(Window& w, const SceneRequest& request, const window::Setup& setup, std::function<void()> updates)
        : w_(w),
          setup_(setup),
          request_(request),
          aspect_(request.backdrop.width > 0 ? double(request.backdrop.height) / request.backdrop.width : 9.0 / 16),
          checkForUpdates_(std::move(updates)),
          preview_(request.backdrop, request.layers, request.resourceFolder, *this, gpuFirstPreviewCompositor()) {
        // Out-of-range requests land on layer 0 or layer 2.
        selected_ = std::clamp(request.editLayer, 0, 2);
        showRegion_ = request.showRegion;
        storePath_ = libraryStorePath();
        // A read failure only raises the alert; the studio still opens, with library_ left
        // default-constructed.
        try {
            LibraryRead read = readLibrary(storePath_);
            library_ = std::move(read.contents);
            if (!read.notice.empty()) report(read.notice);
        } catch (const std::exception& e) {
            report(e.what());
        }
        // Builds the card list once from the library just read, before the first frame draws it.
        rebuildLibrary();
        preview_.setCameraMode(true);
        w_.setTrace([this] { return traceLine(); });
        preview_.update();
    }

    // Previews are stopped first. The renderer and all textures are then freed inside the window's
    // context, which their OpenGL calls need.
    ~Studio() noexcept override {
        preview_.stopPreview();
        w_.inContext([this] {
            renderer_.reset();
            backdrop_.release();
            composite_.release();
            for (auto& [path, t] : thumbnails_) t.release();
        });
    }

    // The modal run: returns once the user applied or cancelled.
    SceneResult run() {
        while (!done_) {
            // Waits at most 0.25 s, less when the controller has a poll due or playback's next
            // tick comes sooner; a time already past is clamped to 0, so the loop does not sleep.
            double timeout = 0.25;
            if (const auto next = preview_.nextPoll())
                timeout = std::min(timeout, std::chrono::duration<double>(*next - PreviewController::Clock::now()).count());
            if (playing_) timeout = std::min(timeout, nextTick_ - w_.now());
            w_.wait(std::max(0.0, timeout));
            if (w_.scripted()) {
                // A scripted run sees every preview it asked for before its next step.
                for (int i = 0; i < 8 && (preview_.busy() || preview_.scheduled()); ++i) {
                    preview_.waitForJobs();
                    preview_.pollPreview();
                }
            } else {
                preview_.tick(PreviewController::Clock::now());
            }
            tickPlayback();
            if (w_.takeCloseRequest()) cancel();
            if (done_) break;
            // The screenshot is asked for once, as soon as the Apply button is enabled; after it
            // is written the run ends as a cancel.
            if (!setup_.screenshotPath.empty() && !pictureAsked_ && preview_.applyButton().enabled) {
                w_.requestPicture(setup_.screenshotPath);
                pictureAsked_ = true;
            }
            const auto started = std::chrono::steady_clock::now();
            w_.frame([this] { draw(); });
            noteFrameTime(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
            // Checked again after the frame, with a written picture and a finished script, and
            // each of them ends the run as a cancel.
            if (w_.takeCloseRequest()) cancel();
            if (pictureAsked_ && w_.pictureWritten()) cancel();
            if (w_.scriptDone() && !done_) cancel();
        }
        traceEnd();
        writeComposite();
        SceneResult result;
        result.applied = applied_;
        result.showRegion = showRegion_;
        result.layers = preview_.layers();
        // placements mirrors each returned layer's own placement, in layer order.
        for (int i = 0; i < 3; ++i) result.placements[std::size_t(i)] = result.layers[std::size_t(i)].placement;
        return result;
    }

    // --- PreviewView
    void refreshPlane(int layer) override { planeDirty_[std::size_t(layer)] = true; }
    // Keeps the bitmap and leaves the OpenGL upload to uploadTextures at the start of the next
    // frame, inside the context.
    void showComposite(const PreviewBitmap& composite) override {
        pendingComposite_ = composite;
        compositeDirty_ = true;
    }
    void stopPlayback() override { stopPlay(); }
    void showError(const std::string& message) override { report(message); }
    // Used when the controller completes an apply; ends the loop with applied set.
    void finishApply() override {
        applied_ = true;
        done_ = true;
    }

private:
    SceneLayer& layer() { return preview_.layers()[std::size_t(selected_)]; }

    // Only the latest message is kept; drawDialogs keeps the alert popup open while alertOpen_ is
    // set.
    void report(const std::string& message) {
        alert_ = message;
        alertOpen_ = true;
    }
    void traceTo(const std::string& line) {
        // Only scripted runs with a trace path write; the file is reopened in append mode for each
        // line.
        if (setup_.tracePath.empty() || setup_.script.empty()) return;
        std::ofstream(setup_.tracePath, std::ios::app) << line << '\n';
    }
    // The UI thread's time per frame (events, drawing, texture uploads, the
    // buffer swap), milliseconds, over the last kFrameTimes frames: traced so a
    // scripted run can show the window keeps up while previews run.
    static constexpr std::size_t kFrameTimes = 240;
    void noteFrameTime(double ms) {
        // At most kFrameTimes values are kept: the oldest is dropped before a new one is added.
        if (frameTimes_.size() == kFrameTimes) frameTimes_.erase(frameTimes_.begin());
        frameTimes_.push_back(ms);
    }
    std::string frameTimeText() const {
        if (frameTimes_.empty()) return "frame - ms";
        std::vector<double> sorted = frameTimes_;
        std::sort(sorted.begin(), sorted.end());
        char text[96];
        // For an even count the median is the upper middle value: [1, 2, 3, 9] gives median 3 and
        // worst 9.
        std::snprintf(text, sizeof text, "frame median %.2f worst %.2f ms of %zu", sorted[sorted.size() / 2],
                      sorted.back(), sorted.size());
        return text;
    }
    void traceEnd() { traceTo(applied_ ? "ended by Apply" : "ended by Cancel"); }
    // The last composite the camera view showed, for runs that compare it with
    // a render (Setup::compositePath). Colour as the preview holds it
    // (premultiplied; the composite over the opaque shot is opaque).
    void writeComposite() {
        // Nothing is written without a path, or when no composite ever arrived.
        const PreviewBitmap& c = pendingComposite_;
        if (setup_.compositePath.empty() || c.empty()) return;
        PngSamples samples;
        samples.top = c.bytes.data();
        samples.width = c.w;
        samples.height = c.h;
        samples.channels = 4;
        samples.bits = 8;
        writePng(setup_.compositePath, samples);
    }
    // One line of the window's state for scripted runs: the backdrop, the
    // layers' names, the selected layer, the mode and the Apply button.
    std::string traceLine() {
        const SceneLayers& ls = preview_.layers();
        const SceneLayer& l = ls[std::size_t(selected_)];
        char text[1024];
        // Refraction is traced in the slider's units, the stored value times 1920, as drawControls
        // shows it; selected_ + 1 gives the layer as numbered on screen.
        std::snprintf(text, sizeof text,
                      "backdrop %dx%d | names %s; %s; %s | layer %d enabled %d x %.4f y %.4f size %.4f angle %.2f "
                      "blur %.2f refraction %.4f fps %.3f | %s | %s %s | playback %s %.3f of %.3f | alert %s | %s",
                      request_.backdrop.width, request_.backdrop.height, ls[0].name.c_str(), ls[1].name.c_str(),
                      ls[2].name.c_str(), selected_ + 1, int(l.enabled), l.placement.x, l.placement.y,
                      l.placement.size, l.placement.angle, l.blur, l.refraction * 1920, l.fps,
                      camera_ ? "Camera" : "Spatial", preview_.applyButton().title.c_str(),
                      preview_.applyButton().enabled ? "enabled" : "disabled",
                      !videoShown_ ? "hidden" : playing_ ? "Pause" : "Play", playbackSeconds_, playbackMax_,
                      alertOpen_ ? alert_.c_str() : "-", frameTimeText().c_str());
        return text;
    }

    // --- actions
    void refresh() { preview_.update(); }
    void reload(int i) { preview_.loadPreview(i); }

    void stopPlay() { playing_ = false; }
    // Stops previews so no job runs on after the loop ends; applied_ is cleared even if an apply
    // was under way.
    void cancel() {
        applied_ = false;
        preview_.stopPreview();
        done_ = true;
    }
    // The run ends here only when the controller reports the apply done at once; otherwise
    // finishApply ends it.
    void accept() {
        stopPlay();
        preview_.accept();
        if (preview_.applied()) {
            applied_ = true;
            done_ = true;
        }
    }
    // The controller is told first, so the refresh that follows composites for the new mode.
    void setMode(bool camera) {
        camera_ = camera;
        preview_.setCameraMode(camera);
        refresh();
    }

    // Runs `change` on the layers; on failure puts back the layers and raw
    // images it had before and reports.
    template <class F>
    void guarded(F&& change) {
        // Copies are taken before the change, so a throw can restore both the layers and the raw
        // images.
        const SceneLayers layers = preview_.layers();
        const auto raw = preview_.raw();
        try {
            change();
        } catch (const std::exception& e) {
            preview_.layers() = layers;
            preview_.raw() = raw;
            refresh();
            report(e.what());
        }
    }
    // The changed layer's raw image is dropped, so reload reads the new source rather than the old
    // picture.
    void useLayers(const SceneLayers& layers, int changed) {
        stopPlay();
        preview_.layers() = layers;
        preview_.raw()[std::size_t(changed)] = nullptr;
        reload(changed);
        refresh();
    }
    void chooseItem(const LibraryItem& item) {
        // A file item goes through its path, a library item through its id; either way only the
        // selected layer changes.
        guarded([&] {
            useLayers(item.isFile() ? chooseFile(preview_.layers(), selected_, item.path)
                                    : chooseLibraryItem(preview_.layers(), selected_, item.id),
                      selected_);
        });
    }
    void importMedia() {
        guarded([&] {
            const auto path = chooseForegroundFile();
            // A cancel in the chooser leaves the layers untouched; a chooser that cannot start
            // throws, and guarded reports it.
            if (!path) return;
            if (!isImportable(*path)) throw std::runtime_error("Choose a PNG, JPEG or TIFF image, or a MOV or MP4 video.");
            useLayers(chooseFile(preview_.layers(), selected_, *path), selected_);
        });
    }
    void toggleFavorite() {
        try {
            // The store is written, and library_ takes the contents it returns, so the cards show
            // what was saved.
            library_ = quil::toggleFavorite(storePath_, favoriteKey(layer())).contents;
            rebuildLibrary();
        } catch (const std::exception& e) {
            report(e.what());
        }
    }
    // Rebuilt after a search, collection or favorite change; it combines all three.
    void rebuildLibrary() { items_ = listLibrary(collection_, search_, library_.favorites); }

    void applyLook(const SceneLayers& next) {
        stopPlay();
        preview_.layers() = next;
        // Every layer's raw image is dropped. Enabled layers reload; disabled ones only mark their
        // plane, so the renderer picks up their texture on the next frame.
        for (int i = 0; i < 3; ++i) {
            preview_.raw()[std::size_t(i)] = nullptr;
            if (next[std::size_t(i)].enabled)
                reload(i);
            else
                planeDirty_[std::size_t(i)] = true;
        }
        // A look replaces all three layers, so the selection returns to layer 1.
        selected_ = 0;
        refresh();
    }
    void savePresetNamed(const std::string& name) {
        guarded([&] {
            const std::string text = encodePreset(preview_.layers());
            library_ = changeLibrary(storePath_, [&](LibraryContents& c) { savePreset(c, name, text); }).contents;
        });
    }

    void tickPlayback() {
        // Ticks come at 24 per second while playing.
        if (!playing_ || w_.now() < nextTick_) return;
        nextTick_ = w_.now() + 1.0 / 24;
        // While a preview is running or scheduled the tick is skipped, though its time still
        // advances, so frames never queue faster than they are composed.
        if (preview_.busy() || preview_.scheduled()) return;
        int moved = 0;
        for (int i = 0; i < 3; ++i)
            if (playsInPreview(preview_.layers()[std::size_t(i)])) reload(i), ++moved;
        if (moved == 0) return;
        // Time comes from the clock since playbackOrigin_, so skipped ticks skip frames instead of
        // slowing playback; at playbackMax_ it clamps and playback stops.
        playbackSeconds_ = std::min(w_.now() - playbackOrigin_, playbackMax_);
        if (playbackSeconds_ >= playbackMax_) stopPlay();
        preview_.setPlaybackSeconds(playbackSeconds_);
        refresh();
    }
    void togglePlay() {
        // Playing from the end starts again at 0; the origin is set so that now minus origin
        // equals the current position.
        if (playing_) return stopPlay();
        if (playbackSeconds_ >= playbackMax_) playbackSeconds_ = 0;
        playbackOrigin_ = w_.now() - playbackSeconds_;
        playing_ = true;
        // The first tick is due at once, so pressing Play moves the picture on the next loop.
        nextTick_ = w_.now();
    }
    // Moving the origin keeps a playback that is running in step with the new position.
    void seek(double seconds) {
        playbackSeconds_ = seconds;
        playbackOrigin_ = w_.now() - seconds;
        preview_.setPlaybackSeconds(seconds);
        for (int i = 0; i < 3; ++i)
            if (playsInPreview(preview_.layers()[std::size_t(i)])) reload(i);
        refresh();
    }

    // --- drawing helpers (positions in points, origin bottom-left)
    void at(float x, float y, float h) { ImGui::SetCursorPos(w_.topLeft(x, y, h)); }
    // The text is placed with its bottom at y and 16 points tall, in the given font.
    void label(float x, float y, const char* text, Font f = Font::Small) {
        at(x, y, 16);
        ImGui::PushFont(w_.font(f));
        ImGui::TextUnformatted(text);
        ImGui::PopFont();
    }
    // Looks at the item drawn last. slider calls it after the label and after the slider, so a
    // double-click on either resets.
    bool resetClicked() {
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("Double-click to reset");
            if (ImGui::IsMouseDoubleClicked(0)) return true;
        }
        return false;
    }
    // A labelled, resettable slider; returns whether the value changed.
    bool slider(const char* name, float x, float y, float width, double& value, double lo, double hi, double reset,
                const char* format = "%.2f", const char* tip = nullptr) {
        // The label sits 20 points above the slider's bottom edge.
        label(x, y + 20, name);
        bool reset1 = resetClicked();
        at(x, y, 20);
        ImGui::SetNextItemWidth(width * w_.scale());
        float v = float(value);
        // "##" hides the name while keeping each slider's ImGui id unique by its name.
        const std::string id = std::string("##") + name;
        bool changed = ImGui::SliderFloat(id.c_str(), &v, float(lo), float(hi), format);
        w_.remember(name);
        if (tip && ImGui::IsItemHovered() && !ImGui::IsMouseDown(0)) ImGui::SetTooltip("%s", tip);
        // A reset counts as a change even when the value was already the default, so callers
        // always act on it.
        if (resetClicked() || reset1) {
            v = float(reset);
            changed = true;
        }
        if (changed) value = double(v);
        return changed;
    }

    void uploadTextures() {
        // The renderer and the backdrop are built on the first frame, inside the context; the
        // backdrop is not updated after that.
        if (!renderer_) {
            renderer_ = std::make_unique<SceneRenderer>();
            const RGBA& b = request_.backdrop;
            const PreviewBitmap picture = bitmapPixels(b.pixels.data(), b.width, b.height, 1, false);
            renderer_->setBackdrop(picture, aspect_);
            if (!picture.empty()) backdrop_.set(picture.bytes.data(), picture.w, picture.h);
        }
        // Only planes marked by refreshPlane or applyLook get a new texture, so an unchanged layer
        // is not uploaded again.
        for (int i = 0; i < 3; ++i)
            if (planeDirty_[std::size_t(i)]) {
                renderer_->setLayerTexture(i, preview_.textures()[std::size_t(i)]);
                planeDirty_[std::size_t(i)] = false;
            }
        if (compositeDirty_) {
            // An empty composite clears the dirty flag but keeps the last texture on screen.
            if (!pendingComposite_.empty())
                composite_.set(pendingComposite_.bytes.data(), pendingComposite_.w, pendingComposite_.h);
            compositeDirty_ = false;
        }
    }

    void draw() {
        uploadTextures();
        ImGuiIO& io = ImGui::GetIO();
        const float s = w_.scale();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        dl->AddRectFilled(ImVec2(0, 0), io.DisplaySize, colour(ImVec4(0.075f, 0.075f, 0.075f, 1)));
        ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 5 * s);
        drawTop();
        drawLibrary();
        drawView();
        drawBelowView();
        drawControls();
        drawDialogs();
        ImGui::PopStyleVar();

        // Escape and Enter are ignored while text is being typed or any popup is open, so they
        // reach the dialog instead.
        const bool typing = io.WantTextInput || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
        if (!typing) {
            // Enter applies only while the Apply button is enabled, just as a click does.
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) cancel();
            else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                     ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false))
                if (preview_.applyButton().enabled) accept();
        }
    }

    void drawTop() {
        at(20, 668, 34);
        ImGui::PushFont(w_.font(Font::Regular));
        // Scales the regular 13-point font to 27 points for the title, then restores it for
        // everything after.
        ImGui::SetWindowFontScale(27.0f / 13.0f);
        ImGui::TextUnformatted("Quillane");
        ImGui::SetWindowFontScale(1);
        ImGui::PopFont();
        label(160, 676, "Foregrounds. Depth. A different perspective.", Font::Info);

        at(560, 672, 24);
        ImGui::SetNextItemWidth(200 * w_.scale());
        if (ImGui::BeginCombo("##Presets", "Presets\u2026", ImGuiComboFlags_HeightLargest)) {
            presetMenu();
            ImGui::EndCombo();
        }
        w_.remember("Presets\u2026");
        if (checkForUpdates_) {
            at(775, 672, 24);
            if (ImGui::Button("Check for updates\u2026")) checkForUpdates_();
            w_.remember("Check for updates\u2026");
        }
        at(910, 672, 24);
        for (int mode = 0; mode < 2; ++mode) {
            const char* name = mode == 0 ? "Spatial" : "Camera";
            // Index 1 is Camera; the lit button is the current mode.
            const bool on = camera_ == (mode == 1);
            if (mode == 1) ImGui::SameLine(0, 0);
            ImGui::PushStyleColor(ImGuiCol_Button, on ? ImVec4(0.3f, 0.36f, 0.45f, 1) : ImVec4(0.16f, 0.17f, 0.19f, 1));
            // Clicking the mode already active does nothing.
            if (ImGui::Button(name, w_.size(80, 24)) && !on) setMode(mode == 1);
            ImGui::PopStyleColor();
            w_.remember(name);
        }
        at(1150, 672, 24);
        // The tracking frame is part of the composite, so toggling it recomposites.
        if (ImGui::Checkbox("Show tracking area", &showRegion_)) refresh();
        w_.remember("Show tracking area");
    }

    void presetMenu() {
        if (ImGui::Selectable("Save current layers\u2026")) {
            // The name field starts empty each time the dialog opens.
            presetName_[0] = 0;
            openSave_ = true;
        }
        w_.remember("Save current layers\u2026");
        const std::vector<std::string> names = presetNames(library_);
        // Delete is offered only while presets exist.
        if (!names.empty() && ImGui::Selectable("Delete a preset\u2026")) {
            deleteChoice_ = 0;
            openDelete_ = true;
        }
        if (!names.empty()) w_.remember("Delete a preset\u2026");
        ImGui::Separator();
        const std::vector<std::string> looks = starterLooks();
        for (int i = 0; i < int(looks.size()); ++i) {
            // Each look is built from the current layers; guarded restores them if building it
            // throws.
            if (ImGui::Selectable(looks[std::size_t(i)].c_str()))
                guarded([&] { applyLook(starterLook(i, preview_.layers())); });
            w_.remember(looks[std::size_t(i)]);
        }
        if (!names.empty()) ImGui::Separator();
        for (const std::string& name : names) {
            // The "##preset" suffix keeps a preset's id apart from a starter look of the same
            // name.
            if (ImGui::Selectable((name + "##preset").c_str()))
                guarded([&] { applyLook(decodePreset(library_.presets.at(name), preview_.layers())); });
            w_.remember("preset:" + name);
        }
    }

    void drawLibrary() {
        at(20, 626, 24);
        ImGui::SetNextItemWidth(244 * w_.scale());
        char buffer[256];
        // The search text is copied into a 256-byte buffer each frame, so text past 255 bytes is
        // cut.
        std::snprintf(buffer, sizeof buffer, "%s", search_.c_str());
        if (ImGui::InputTextWithHint("##search", "Search foregrounds", buffer, sizeof buffer)) {
            search_ = buffer;
            rebuildLibrary();
        }
        w_.remember("Search foregrounds");
        at(20, 596, 24);
        ImGui::SetNextItemWidth(244 * w_.scale());
        if (ImGui::BeginCombo("##collection", libraryCollectionTitle(collection_).c_str())) {
            // Choosing a collection rebuilds the cards with the current search and favorites.
            for (int c = 0; c < kLibraryCollectionCount; ++c) {
                if (ImGui::Selectable(libraryCollectionTitle(c).c_str(), c == collection_)) {
                    collection_ = c;
                    rebuildLibrary();
                }
                w_.remember(libraryCollectionTitle(c));
            }
            ImGui::EndCombo();
        }
        w_.remember("collection");

        at(20, 160, 425);
        const float s = w_.scale();
        ImGui::BeginChild("##library", w_.size(260, 425), false);
        const LibraryGrid grid = libraryGrid(items_.size());
        if (items_.empty()) {
            ImGui::SetCursorPos(ImVec2(40 * s, 12 * s));
            ImGui::PushFont(w_.font(Font::Info));
            ImGui::TextUnformatted(kLibraryEmptyText);
            ImGui::PopFont();
        }
        for (std::size_t k = 0; k < items_.size(); ++k) {
            const LibraryItem& item = items_[k];
            const Point corner = grid.cards[k];
            // Grid corners have y growing upwards, while ImGui's y grows down, so a card's top is
            // grid.height − y − side.
            ImGui::SetCursorPos(ImVec2(float(corner.x) * s, float(grid.height - corner.y - kLibraryCardSide) * s));
            // The index as id keeps the "card" buttons of cards with the same title apart.
            ImGui::PushID(int(k));
            const PictureTexture* t = thumbnail(item);
            const ImVec2 side = w_.size(float(kLibraryCardSide), float(kLibraryCardSide));
            bool clicked = false;
            // A card with a picture is an invisible button with the picture drawn over it; without
            // one, the title is the button.
            if (t && t->id) {
                // The picture fitted into the card, centred.
                const float f = std::min(side.x / float(t->w), side.y / float(t->h));
                const ImVec2 p = ImGui::GetCursorScreenPos();
                clicked = ImGui::InvisibleButton("card", side);
                ImDrawList* dl = ImGui::GetWindowDrawList();
                dl->AddRectFilled(p, ImVec2(p.x + side.x, p.y + side.y), colour(ImVec4(0.13f, 0.13f, 0.14f, 1)), 6 * s);
                const ImVec2 size(float(t->w) * f, float(t->h) * f);
                const ImVec2 q(p.x + (side.x - size.x) / 2, p.y + (side.y - size.y) / 2);
                dl->AddImage(textureId(t->id), q, ImVec2(q.x + size.x, q.y + size.y));
                if (ImGui::IsItemHovered())
                    dl->AddRect(p, ImVec2(p.x + side.x, p.y + side.y), colour(kAccent), 6 * s, 0, 2 * s);
            } else {
                clicked = ImGui::Button(item.title.c_str(), side);
            }
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", item.tooltip.c_str());
            w_.remember("card:" + item.title);
            ImGui::PopID();
            if (clicked) chooseItem(item);
        }
        ImGui::EndChild();

        at(20, 125, 22);
        bool favorite = isFavorite(library_.favorites, favoriteKey(layer()));
        if (ImGui::Checkbox("Favorite selected asset", &favorite)) toggleFavorite();
        w_.remember("Favorite selected asset");
        at(20, 92, 26);
        if (ImGui::Button("Import image or video\u2026", w_.size(244, 26))) importMedia();
        w_.remember("Import image or video\u2026");
    }

    const PictureTexture* thumbnail(const LibraryItem& item) {
        // File items are keyed by path and library items by id, in the same map.
        const std::string key = item.isFile() ? item.path : std::to_string(item.id);
        // A miss that failed is stored as an empty texture too, so a failing picture is tried once
        // per window and not on every frame.
        if (auto it = thumbnails_.find(key); it != thumbnails_.end()) return &it->second;
        SharedBitmap picture;
        try {
            // File items are made straight from the file; ids from kGlassItemBase up are glass
            // kinds counted from that base, and lower ids are included assets.
            if (item.isFile())
                picture = std::make_shared<const Bitmap>(makeThumbnail(item.path));
            else if (item.id >= kGlassItemBase)
                picture = thumbnailCache_.glass(request_.resourceFolder, item.id - kGlassItemBase);
            else
                picture = thumbnailCache_.asset(request_.resourceFolder, item.id);
        } catch (const std::exception&) {
            // Any failure leaves the card showing its title only.
            picture = nullptr;
        }
        PictureTexture& t = thumbnails_[key];
        // A missing or zero-width picture leaves id 0, and the card falls back to its title.
        if (picture && picture->width > 0) t.set(picture->bytes.data(), picture->width, picture->height);
        return &t;
    }

    void drawView() {
        const float s = w_.scale();
        const ViewFrame f = sceneViewFrame(camera_, aspect_);
        const float x = kAreaX + float(f.x), y = kAreaY + float(f.y), fw = float(f.width), fh = float(f.height);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 area0 = w_.topLeft(kAreaX, kAreaY, float(kViewAreaHeight));
        dl->AddRectFilled(area0, ImVec2(area0.x + float(kViewAreaWidth) * s, area0.y + float(kViewAreaHeight) * s),
                          colour(ImVec4(0.11f, 0.11f, 0.11f, 1)));

        // Planes follow the layers in Spatial mode.
        for (int i = 0; i < 3; ++i) {
            const SceneLayer& l = preview_.layers()[std::size_t(i)];
            // Every frame the renderer gets all three planes from the current layers, so an edit
            // shows in the next frame.
            renderer_->setLayerPlane(i, layerPlane(l, aspect_), l.glass == kDrinkingGlass, l.tiltX, l.tiltY);
        }
        // Camera mode always uses the default front camera; Spatial uses the orbit kept in orbit_.
        SceneCamera cam = camera_ ? SceneCamera{} : orbit_;
        // Points times scale, rounded to whole pixels.
        const GLuint picture = renderer_->draw(int(fw * s + 0.5f), int(fh * s + 0.5f), cam);
        const ImVec2 p0 = w_.topLeft(x, y, fh), p1(p0.x + fw * s, p0.y + fh * s);
        // The renderer's texture is bottom row first, so v runs from 1 at the top to 0 at the
        // bottom.
        if (picture) dl->AddImage(textureId(picture), p0, p1, ImVec2(0, 1), ImVec2(1, 0));
        // In Camera mode the composite, rows top first, is laid over the 3-D view without a flip.
        if (camera_ && composite_.id) dl->AddImage(textureId(composite_.id), p0, p1);
        if (camera_ && showRegion_) drawRegion(p0, fw * s, fh * s);

        ImGui::SetCursorPos(p0);
        ImGui::InvisibleButton("##view", ImVec2(fw * s, fh * s));
        w_.remember("view");
        const ImGuiIO& io = ImGui::GetIO();
        // Mouse movement in pixels becomes points with y flipped, matching the bottom-left origin
        // of the layout.
        const double dx = io.MouseDelta.x / s, dy = -io.MouseDelta.y / s;  // points, y up
        // Only moves while the press stays on the view count: the jump of the
        // pointer to where the press began is not a drag.
        const bool wasActive = viewActive_;
        viewActive_ = ImGui::IsItemActive();
        const bool moved = wasActive && viewActive_ && (dx != 0 || dy != 0);
        const bool wheel = ImGui::IsItemHovered() && (io.MouseWheel != 0 || io.MouseWheelH != 0);
        if (camera_) {
            SceneLayer& l = layer();
            const GestureKeys keys{io.KeyShift, io.KeyCtrl, io.KeySuper, io.KeyAlt};
            if (moved) {
                // A drag that the held keys turn into a transform, such as an Alt-drag tilt, wins;
                // otherwise a plain drag moves the layer.
                if (const auto tilt = dragTransform(dx, dy, keys))
                    transform(*tilt);
                else if (moveLayer(l, dx, dy, fw, aspect_))
                    refresh();
            }
            if (wheel)
                if (const auto change = wheelTransform(-io.MouseWheelH, io.MouseWheel, false, keys)) transform(*change);
        } else {
            if (moved) {
                // 0.4 degrees per point. Elevation stays within ±89°, so lookAt's up vector never
                // lines up with the view direction.
                orbit_.azimuth -= dx * 0.4;
                orbit_.elevation = std::clamp(orbit_.elevation - dy * 0.4, -89.0, 89.0);
            }
            // Each wheel step scales the distance by e^−0.1 ≈ 0.905 when scrolling in; the result
            // is kept within 2..60.
            if (wheel) orbit_.distance = std::clamp(orbit_.distance * std::exp(-0.1 * io.MouseWheel), 2.0, 60.0);
        }
    }
    // Reloads only when the outcome asks for it and recomposites only when the change was applied.
    void transform(const LayerTransform& change) {
        const TransformOutcome out = transformLayer(layer(), change);
        if (out.reload) reload(selected_);
        if (out.applied) refresh();
    }

    // The tracking region: a dashed frame and its caption.
    void drawRegion(ImVec2 p0, float w, float h) {
        const float s = w_.scale();
        const ROI& r = request_.region;
        // Region edges are fractions of the frame, inset by one scale unit so the 2-point line
        // stays inside them.
        const float x0 = p0.x + float(r.left) * w + s, x1 = p0.x + float(r.right) * w - s;
        const float y0 = p0.y + float(r.top) * h + s, y1 = p0.y + float(r.bottom) * h - s;
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImU32 c = colour(kAccent);
        auto dashed = [&](ImVec2 a, ImVec2 b) {
            const float len = std::hypot(b.x - a.x, b.y - a.y);
            if (len <= 0) return;
            const ImVec2 d((b.x - a.x) / len, (b.y - a.y) / len);
            // Dashes 6 points long every 10 points; the last dash is cut at the end of the edge.
            for (float t = 0; t < len; t += 10 * s) {
                const float e = std::min(len, t + 6 * s);
                dl->AddLine(ImVec2(a.x + d.x * t, a.y + d.y * t), ImVec2(a.x + d.x * e, a.y + d.y * e), c, 2 * s);
            }
        };
        dashed({x0, y0}, {x1, y0});
        dashed({x1, y0}, {x1, y1});
        dashed({x1, y1}, {x0, y1});
        dashed({x0, y1}, {x0, y0});
        ImFont* font = w_.font(Font::Small);
        dl->AddText(font, font->FontSize, ImVec2(x0 + 8 * s, y0 + 10 * s), c, "TRACKING AREA");
    }

    void drawBelowView() {
        // Video controls: shown while an enabled layer plays a video.
        std::vector<double> remaining;
        bool any = false;
        for (const SceneLayer& l : preview_.layers())
            if (playsInPreview(l)) {
                any = true;
                // Only layers with a video give a remaining time; playbackMaximum turns the list,
                // even an empty one, into the slider's end.
                if (l.video) remaining.push_back(remainingSeconds(l, l.video->duration()));
            }
        // Worked out every frame, so the slider follows source changes at once.
        playbackMax_ = playbackMaximum(remaining);
        videoShown_ = any;
        if (any) {
            at(kAreaX, 112, 26);
            if (ImGui::Button(playing_ ? "Pause###play" : "Play foregrounds###play", w_.size(140, 26))) togglePlay();
            w_.remember("Play foregrounds");
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("Preview video foregrounds over the current shot frame. Resolve plays the complete "
                                  "composition.");
            at(kAreaX + 150, 112, 26);
            ImGui::SetNextItemWidth(606 * w_.scale());
            float t = float(playbackSeconds_);
            if (ImGui::SliderFloat("##Foreground preview time", &t, 0, float(playbackMax_), "%.2f s")) seek(t);
            w_.remember("Foreground preview time");
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("Scrub foreground motion. Does not change timeline or source offset.");
        } else if (playing_) {
            // Playback stops once no layer plays a video any more.
            stopPlay();
        }
        label(kAreaX, 84, mediaNote(layer()).c_str(), Font::Info);
        label(kAreaX, 56, "Camera: drag to move \u00b7 Ctrl + wheel: scale \u00b7 Shift + wheel: rotate", Font::Note);
        label(kAreaX, 42, "Alt-drag: turn 3D glass \u00b7 Double-click properties: reset", Font::Note);
    }

    void drawControls() {
        const float x = 1064, full = 316, half = 150;
        SceneLayer& l = layer();
        const bool glass = l.glass != 0;

        at(x, 628, 24);
        // The reset button: a drawn counter-clockwise arrow.
        const ImVec2 r0 = ImGui::GetCursorScreenPos();
        const bool resetPressed = ImGui::Button("##reset", w_.size(28, 24));
        {
            const float s = w_.scale();
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const ImVec2 c(r0.x + 14 * s, r0.y + 12 * s);
            const float radius = 6 * s;
            // The arc runs from 1.25π to 2.9π radians, and the arrowhead is drawn at its start.
            dl->PathArcTo(c, radius, 3.14159f * 1.25f, 3.14159f * 2.9f, 16);
            dl->PathStroke(colour(ImVec4(0.9f, 0.9f, 0.9f, 1)), 0, 1.6f * s);
            const ImVec2 tip(c.x + radius * std::cos(3.14159f * 1.25f), c.y + radius * std::sin(3.14159f * 1.25f));
            dl->AddTriangleFilled(ImVec2(tip.x - 3.5f * s, tip.y - 1.5f * s), ImVec2(tip.x + 2.5f * s, tip.y - 3.5f * s),
                                  ImVec2(tip.x + 0.5f * s, tip.y + 3 * s), colour(ImVec4(0.9f, 0.9f, 0.9f, 1)));
        }
        if (resetPressed) {
            // The chosen asset is kept; reload and refresh then show the reset placement and lens.
            resetLayer(l);
            reload(selected_);
            refresh();
        }
        w_.remember("Reset layer properties");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Reset placement, lens and orientation; keep the chosen asset");
        label(x + 40, 632, "YOUR LAYERS", Font::Info);

        at(x, 596, 24);
        ImGui::SetNextItemWidth(full * w_.scale());
        char title[160];
        std::snprintf(title, sizeof title, "Layer %d (%s)", selected_ + 1, l.name.c_str());
        if (ImGui::BeginCombo("##layer", title)) {
            for (int i = 0; i < 3; ++i) {
                char item[160];
                std::snprintf(item, sizeof item, "Layer %d (%s)", i + 1, preview_.layers()[std::size_t(i)].name.c_str());
                if (ImGui::Selectable(item, i == selected_)) {
                    selected_ = i;
                    refresh();
                }
                w_.remember("Layer " + std::to_string(i + 1));
            }
            ImGui::EndCombo();
        }
        w_.remember("layer");

        at(x, 568, 22);
        bool visible = l.enabled;
        if (ImGui::Checkbox("Layer visible", &visible)) {
            guarded([&] {
                // Reloads before enabling; if the reload throws, guarded restores the layers, so
                // the layer stays hidden.
                if (visible) reload(selected_);
                l.enabled = visible;
                refresh();
            });
        }
        w_.remember("Layer visible");

        double v = l.placement.parallax;
        // A double-click resets proximity to the layer's own reference value, not to a fixed
        // default.
        if (slider("Camera proximity", x, 520, full, v, 0, 8, l.reference)) {
            l.placement.parallax = v;
            refresh();
        }
        v = l.placement.size;
        // Scale and blur change the source picture, so they reload; rotation, opacity, flips and
        // blend mode only recomposite.
        if (slider("Scale", x, 472, half, v, 0.02, 3, kScaleDefault)) {
            l.placement.size = v;
            reload(selected_);
            refresh();
        }
        v = l.placement.angle;
        if (slider("Rotation", x + 166, 472, half, v, -180, 180, kRotationDefault, "%.1f")) {
            l.placement.angle = v;
            refresh();
        }
        v = l.blur;
        if (slider("Blur", x, 424, half, v, 0, 160, blurDefault(l), "%.1f")) {
            l.blur = v;
            reload(selected_);
            refresh();
        }
        v = l.placement.opacity;
        if (slider("Opacity", x + 166, 424, half, v, 0, 1, kOpacityDefault)) {
            l.placement.opacity = v;
            refresh();
        }
        at(x, 392, 22);
        bool fh = l.placement.flipH, fv = l.placement.flipV;
        if (ImGui::Checkbox("Flip H", &fh)) l.placement.flipH = fh, refresh();
        w_.remember("Flip H");
        at(x + 166, 392, 22);
        if (ImGui::Checkbox("Flip V", &fv)) l.placement.flipV = fv, refresh();
        w_.remember("Flip V");

        label(x, 370, "Blend mode");
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Compositing mode in Camera and Resolve. Spatial shows layer geometry.");
        at(x + 100, 366, 24);
        ImGui::SetNextItemWidth(216 * w_.scale());
        int blend = std::clamp<int>(l.placement.blendMode, 0, 5);
        if (ImGui::Combo("##Blend mode", &blend, kBlendNames, 6)) l.placement.blendMode = blend, refresh();
        w_.remember("Blend mode");

        if (!glass) {
            label(x, 338, "Blur type");
            at(x + 100, 334, 24);
            ImGui::SetNextItemWidth(216 * w_.scale());
            int style = std::clamp<int>(l.blurStyle, 0, 3);
            if (ImGui::Combo("##Blur type", &style, kBlurStyles, 4)) {
                l.blurStyle = style;
                reload(selected_);
                refresh();
            }
            w_.remember("Blur type");
        } else {
            // Shown in units of refraction × 1920 and divided back on store.
            double r = l.refraction * 1920;
            bool optics = slider("Refraction", x, 298, half, r, 0, 160, kRefractionDefault, "%.1f");
            double c = l.clarity;
            optics |= slider("Glass clarity", x + 166, 298, half, c, 0, 100, kClarityDefault, "%.0f",
                             "Clear at 100; lower values add a milky white veil. Detail and refraction remain intact. "
                             "Blur controls the foreground edge separately.");
            double d = l.dispersion;
            optics |= slider("Color fringing", x, 250, half, d, 0, 0.5, kDispersionDefault, "%.3f");
            if (optics) {
                l.clarity = c;
                // Any optics edit sets roughness to 0 together with the three slider values.
                l.roughness = 0;
                l.refraction = r / 1920;
                l.dispersion = d;
                refresh();
            }
        }
        // Tilt sliders are shown only for the drinking glass, and each tilt change reloads its
        // picture.
        if (l.glass == kDrinkingGlass) {
            double tx = l.tiltX, ty = l.tiltY;
            bool tilt = slider("Tilt X", x, 202, half, tx, -180, 180, kTiltDefault, "%.0f");
            tilt |= slider("Tilt Y", x + 166, 202, half, ty, -180, 180, kTiltDefault, "%.0f");
            if (tilt) {
                l.tiltX = tx;
                l.tiltY = ty;
                reload(selected_);
                refresh();
            }
        }
        at(x, 168, 22);
        bool zoom = l.placement.depthZoom;
        if (ImGui::Checkbox("Depth-aware zoom", &zoom)) l.placement.depthZoom = zoom, refresh();
        w_.remember("Depth-aware zoom");
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Nearer layers grow faster with tracked zoom. Use for forward camera moves, not optical "
                              "zoom.");
        label(x, 140, depthDetail(l).c_str(), Font::Info);

        at(x, 30, 32);
        if (ImGui::Button("Cancel", w_.size(120, 32))) cancel();
        w_.remember("Cancel");
        at(x + 136, 30, 32);
        const ApplyButtonState& apply = preview_.applyButton();
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.36f, 0.45f, 0.24f, 1));
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.95f, 1, 0.88f, 1));
        // A disabled Apply button is drawn faded but is still clickable; the check below ignores
        // the click.
        if (!apply.enabled) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.45f);
        const std::string text = apply.title + "###apply";
        if (ImGui::Button(text.c_str(), w_.size(180, 32)) && apply.enabled) accept();
        if (!apply.enabled) ImGui::PopStyleVar();
        ImGui::PopStyleColor(2);
        w_.remember("Apply changes");
    }

    void drawDialogs() {
        // The menus only set flags; the modals are opened here, at the same ImGui id level as
        // their BeginPopupModal calls.
        if (openSave_) ImGui::OpenPopup("Save layer preset"), openSave_ = false;
        if (openDelete_) ImGui::OpenPopup("Delete a saved preset"), openDelete_ = false;
        // The alert is reopened as long as alertOpen_ is set, so only OK closes it.
        if (alertOpen_ && !ImGui::IsPopupOpen("Cannot load foreground")) ImGui::OpenPopup("Cannot load foreground");
        const ImVec2 centre(ImGui::GetIO().DisplaySize.x / 2, ImGui::GetIO().DisplaySize.y / 2);

        ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        if (ImGui::BeginPopupModal("Save layer preset", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::TextUnformatted(
                "Saves all three foreground layers. Tracking stays with the clip; imported media stays external.");
            ImGui::SetNextItemWidth(300 * w_.scale());
            if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
            ImGui::InputTextWithHint("##name", "Preset name", presetName_, sizeof presetName_);
            w_.remember("Preset name");
            if (ImGui::Button("Save")) {
                if (const auto name = presetName(presetName_)) {
                    // An existing name asks for confirmation in a second popup instead of
                    // overwriting.
                    if (library_.presets.count(*name)) {
                        replaceName_ = *name;
                        openReplace_ = true;
                    } else {
                        savePresetNamed(*name);
                    }
                }
                // The popup closes even when presetName rejects the typed name.
                ImGui::CloseCurrentPopup();
            }
            w_.remember("Save");
            ImGui::SameLine();
            if (ImGui::Button("Cancel##save")) ImGui::CloseCurrentPopup();
            w_.remember("Cancel save");
            ImGui::EndPopup();
        }
        if (openReplace_) ImGui::OpenPopup("Replace this preset?"), openReplace_ = false;
        ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        if (ImGui::BeginPopupModal("Replace this preset?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::TextUnformatted(replaceName_.c_str());
            if (ImGui::Button("Replace")) {
                savePresetNamed(replaceName_);
                ImGui::CloseCurrentPopup();
            }
            w_.remember("Replace");
            ImGui::SameLine();
            if (ImGui::Button("Cancel##replace")) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        if (ImGui::BeginPopupModal("Delete a saved preset", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            const std::vector<std::string> names = presetNames(library_);
            // Clamped every frame because the list can shrink after a delete; an empty list gives
            // 0.
            deleteChoice_ = std::clamp(deleteChoice_, 0, std::max(0, int(names.size()) - 1));
            ImGui::SetNextItemWidth(300 * w_.scale());
            if (!names.empty() && ImGui::BeginCombo("##which", names[std::size_t(deleteChoice_)].c_str())) {
                for (int i = 0; i < int(names.size()); ++i)
                    if (ImGui::Selectable(names[std::size_t(i)].c_str(), i == deleteChoice_)) deleteChoice_ = i;
                ImGui::EndCombo();
            }
            // Acts only when a preset exists; a store failure is reported, and the popup closes
            // either way.
            if (ImGui::Button("Delete") && !names.empty()) {
                const std::string name = names[std::size_t(deleteChoice_)];
                try {
                    library_ = changeLibrary(storePath_, [&](LibraryContents& c) { deletePreset(c, name); }).contents;
                } catch (const std::exception& e) {
                    report(e.what());
                }
                ImGui::CloseCurrentPopup();
            }
            w_.remember("Delete");
            ImGui::SameLine();
            if (ImGui::Button("Cancel##delete")) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        if (ImGui::BeginPopupModal("Cannot load foreground", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::PushTextWrapPos(420 * w_.scale());
            ImGui::TextUnformatted(alert_.c_str());
            ImGui::PopTextWrapPos();
            if (ImGui::Button("OK", w_.size(80, 26))) {
                // Clearing the flag is what keeps the alert from reopening on the next frame.
                alertOpen_ = false;
                ImGui::CloseCurrentPopup();
            }
            w_.remember("OK");
            ImGui::EndPopup();
        }
    }

    Window& w_;
    const window::Setup& setup_;
    const SceneRequest& request_;
    double aspect_;
    std::function<void()> checkForUpdates_;
    PreviewController preview_;
    std::unique_ptr<SceneRenderer> renderer_;
    PictureTexture backdrop_, composite_;
    PreviewBitmap pendingComposite_;
    bool compositeDirty_ = false;
    std::array<bool, 3> planeDirty_{true, true, true};

    int selected_ = 0;
    bool camera_ = true;
    bool showRegion_ = false;
    SceneCamera orbit_ = orbitStart();
    bool viewActive_ = false;  // the view held the mouse press in the last frame
    bool done_ = false, applied_ = false;
    bool pictureAsked_ = false;
    std::vector<double> frameTimes_;  // ms, oldest first

    // Library
    std::string storePath_;
    LibraryContents library_;
    int collection_ = kAllForegrounds;
    std::string search_;
    std::vector<LibraryItem> items_;
    ThumbnailCache thumbnailCache_;
    std::map<std::string, PictureTexture> thumbnails_;

    // Video preview
    bool playing_ = false;
    bool videoShown_ = false;  // the play button and time slider are shown
    double playbackSeconds_ = 0, playbackOrigin_ = 0, playbackMax_ = 0.1, nextTick_ = 0;

    // Dialogs
    bool openSave_ = false, openReplace_ = false, openDelete_ = false;
    char presetName_[512] = {};
    std::string replaceName_;
    int deleteChoice_ = 0;
    std::string alert_;
    bool alertOpen_ = false;
};

}  // namespace

SceneResult showScene(const SceneRequest& request, const window::Setup& setup,
                      const std::function<void()>& checkForUpdates) {
    // Throws off the main thread or when no window opens. The Studio is destroyed at the end of
    // its block, before the window, so its destructor can still use the window's context.
    if (!window::onMainThread()) throw std::runtime_error(kStudioOffUiThread);
    std::unique_ptr<Window> w = Window::open("Quillane", kWidth, kHeight, setup);
    if (!w) throw std::runtime_error(kStudioNeedsDisplay);
    SceneResult result;
    {
        Studio studio(*w, request, setup, checkForUpdates);
        result = studio.run();
    }
    return result;
}

}  // namespace quil
