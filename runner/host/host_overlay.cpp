// Host: the overlay interact on the effect instance and the actions a viewer
// sends it.
#include <cmath>
#include <stdexcept>

#include "runner/host/detail/handles.h"
#include "runner/host/detail/state.h"
#include "runner/host/host.h"

namespace quil::runner {

namespace {

// Any version other than 1 maps to the V2 property, so callers must check that the version is 1 or
// 2 before relying on the result.
const char* entryProperty(int version) {
    return version == 1 ? kOfxImageEffectPluginPropOverlayInteractV1 : kOfxImageEffectPluginPropOverlayInteractV2;
}

OfxPluginEntryPoint* overlayEntry(const HostState& st, int version) {
    // Gives null when no descriptor exists, when the version is neither 1 nor 2, or when the
    // plug-in never set the entry property; otherwise it reinterprets the stored pointer as the
    // overlay's main entry.
    if (!st.descriptor || (version != 1 && version != 2)) return nullptr;
    const PropertySet& p = st.descriptor->props;
    if (!p.has(entryProperty(version))) return nullptr;
    return reinterpret_cast<OfxPluginEntryPoint*>(p.pointerAt(entryProperty(version)));
}

// The viewport in screen pixels: as set, else the output bounds at the pixel scale.
OfxPointI viewportOf(const HostState& st) {
    const OverlayViewer& v = st.viewer;
    if (v.viewportWidth > 0 && v.viewportHeight > 0) return {v.viewportWidth, v.viewportHeight};
    const OfxRectI& b = st.options.output.bounds;
    // Example: output bounds 1920 wide at pixel scale 2 give a viewport width of lround(1920 / 2)
    // = 960.
    return {int(std::lround((b.x2 - b.x1) / v.pixelScaleX)), int(std::lround((b.y2 - b.y1) / v.pixelScaleY))};
}

// The viewer's values, as both the overlay's property set and every action's
// arguments carry them.
void putViewer(PropertySet& p, const HostState& st) {
    const OverlayViewer& v = st.viewer;
    const OfxPointI vp = viewportOf(st);
    // put overwrites values already declared, so this serves both for first declaration (through
    // declareViewer) and for refreshing before each action.
    p.put(kOfxInteractPropPixelScale, std::vector<Value>{v.pixelScaleX, v.pixelScaleY});
    p.put(kOfxInteractPropBackgroundColour, std::vector<Value>{v.background.r, v.background.g, v.background.b});
    p.put(kOfxInteractPropViewportSize, std::vector<Value>{vp.x, vp.y});
}

void declareViewer(PropertySet& p, const HostState& st) {
    p.addDouble(kOfxInteractPropPixelScale, {1, 1});
    p.addDouble(kOfxInteractPropBackgroundColour, {0, 0, 0});
    p.addInt(kOfxInteractPropViewportSize, {0, 0});
    // The add calls create the properties with placeholder values, and putViewer then writes the
    // viewer's current values into them.
    putViewer(p, st);
}

// Arguments every interact action carries.
PropertySet actionArgs(HostState& st, bool viewer) {
    PropertySet in;
    in.addPointer(kOfxPropEffectInstance);
    // The effect instance's address goes in as a raw pointer, the same address the plug-in
    // receives as its instance handle.
    in.put(kOfxPropEffectInstance, static_cast<void*>(st.instance.get()));
    in.addDouble(kOfxPropTime, {st.time});
    in.addDouble(kOfxImageEffectPropRenderScale, {st.viewer.renderScale, st.viewer.renderScale});
    // Key actions pass false, so their arguments carry no pixel scale, background or viewport.
    if (viewer) declareViewer(in, st);
    return in;
}

Interact& liveOverlay(HostState& st) {
    // After a destroy or a failed create, the object stays in st.overlay but is marked dead, so
    // this refuses it while overlayProperties still reads it.
    if (!st.overlay || !st.overlayAlive) throw std::runtime_error("There is no overlay.");
    return *st.overlay;
}

}  // namespace

bool Host::hasOverlayEntry(int version) const {
    std::lock_guard<std::recursive_mutex> g(state_->mu);
    return overlayEntry(*state_, version) != nullptr;
}

Status Host::createOverlay(int version) {
    HostState& st = *state_;
    if (!hasInstance()) throw std::runtime_error("There is no instance.");
    if (hasOverlay()) throw std::runtime_error("An overlay exists already.");
    OfxPluginEntryPoint* entry = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(st.mu);
        // This separates a plug-in with no overlay at all from one that lacks only the requested
        // version, so the error message can say which.
        if (!overlayEntry(st, 1) && !overlayEntry(st, 2)) throw std::runtime_error("The plug-in registers no overlay.");
        entry = overlayEntry(st, version);
        if (!entry)
            throw std::runtime_error("The plug-in registers no version-" + std::to_string(version) + " overlay.");
        // Handles of a previous descriptor and a dead overlay are unregistered before the
        // assignments below replace, and so free, those objects.
        for (auto* old : {st.overlayDescriptor.get(), st.overlay.get()})
            if (old) {
                removeHandle(old);
                removeHandle(&old->props);
            }
        auto d = std::make_unique<Interact>();
        d->props.setLabel("overlay descriptor");
        d->version = version;
        d->entry = entry;
        // The descriptor carries the viewer's alpha and bit depth before describe, so the plug-in
        // can read them while describing.
        d->props.addInt(kOfxInteractPropHasAlpha, {st.viewer.hasAlpha ? 1 : 0});
        d->props.addInt(kOfxInteractPropBitDepth, {st.viewer.bitDepth});
        st.overlayDescriptor = std::move(d);
        addHandle(st.overlayDescriptor.get(), HandleKind::Interact, &st);
        addHandle(&st.overlayDescriptor->props, HandleKind::PropertySet, &st);
    }
    // Describe is sent outside the lock. Any status other than OK or reply-default stops here,
    // leaving the new descriptor registered and no instance created.
    const Status described = st.sendOverlay(kOfxActionDescribe, st.overlayDescriptor.get(), nullptr, nullptr, st.time);
    if (described != kOfxStatOK && described != kOfxStatReplyDefault) return described;
    {
        std::lock_guard<std::recursive_mutex> g(st.mu);
        auto i = std::make_unique<Interact>();
        // The instance starts as a copy of the descriptor's properties as the plug-in left them
        // after describe; the instance-only properties are added on top.
        i->props = st.overlayDescriptor->props;
        i->props.setLabel("overlay");
        i->version = version;
        i->entry = entry;
        i->instance = true;
        PropertySet& p = i->props;
        p.addPointer(kOfxPropEffectInstance);
        p.put(kOfxPropEffectInstance, static_cast<void*>(st.instance.get()));
        p.addPointer(kOfxPropInstanceData);
        p.addString(kOfxInteractPropSlaveToParam, {}, true);
        declareViewer(p, st);
        p.addDouble(kOfxInteractPropSuggestedColour,
                    {st.viewer.suggested.r, st.viewer.suggested.g, st.viewer.suggested.b, st.viewer.suggested.a});
        st.overlay = std::move(i);
        addHandle(st.overlay.get(), HandleKind::Interact, &st);
        addHandle(&st.overlay->props, HandleKind::PropertySet, &st);
        // The overlay is marked alive before create-instance is sent, so hasOverlay and
        // liveOverlay already report it during that call.
        st.overlayAlive = true;
    }
    const Status s = st.sendOverlay(kOfxActionCreateInstance, st.overlay.get(), nullptr, nullptr, st.time);
    if (s != kOfxStatOK) {
        std::lock_guard<std::recursive_mutex> g(st.mu);
        // Only the interact handle is removed; the property-set handle stays registered along with
        // the object.
        removeHandle(st.overlay.get());
        st.overlayAlive = false;  // its property set stays readable
    }
    return s;
}

Status Host::destroyOverlay() {
    HostState& st = *state_;
    Interact& o = liveOverlay(st);
    // Destroy is sent before unregistering. Whatever status comes back, the overlay is marked dead
    // and that status is returned.
    const Status s = st.sendOverlay(kOfxActionDestroyInstance, &o, nullptr, nullptr, st.time);
    std::lock_guard<std::recursive_mutex> g(st.mu);
    removeHandle(&o);
    st.overlayAlive = false;
    return s;
}

bool Host::hasOverlay() const { return state_->overlay && state_->overlayAlive; }

// Returns 0 when there is no live overlay.
int Host::overlayVersion() const { return hasOverlay() ? state_->overlay->version : 0; }

PropertySet& Host::overlayProperties() {
    // Unlike liveOverlay, this accepts a dead overlay.
    if (!state_->overlay) throw std::runtime_error("There is no overlay.");
    return state_->overlay->props;
}

// The handle is the Interact's own address, the same pointer registered with addHandle.
OfxInteractHandle Host::overlayHandle() { return reinterpret_cast<OfxInteractHandle>(&liveOverlay(*state_)); }

std::vector<std::string> Host::overlaySlaves() const {
    std::lock_guard<std::recursive_mutex> g(state_->mu);
    if (!state_->overlay) return {};
    // Reads the slave list even after the overlay is destroyed; returns an empty list only when no
    // overlay was ever made.
    return state_->overlay->props.strings(kOfxInteractPropSlaveToParam);
}

OverlayViewer& Host::viewer() { return state_->viewer; }

namespace {

// Sends an interact action to the live overlay after bringing its property set
// up to date with the viewer.
Status sendInteract(HostState& st, const char* action, PropertySet& in) {
    Interact* o = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(st.mu);
        o = &liveOverlay(st);
        // The viewer can change between actions through viewer(), so the overlay's own properties
        // are refreshed under the lock before each send; the send itself runs unlocked.
        putViewer(o->props, st);
    }
    return st.sendOverlay(action, o, &in, nullptr, st.time);
}

Status sendPen(HostState& st, const char* action, const PenEvent& pen) {
    PropertySet in = actionArgs(st, true);
    const OverlayViewer& v = st.viewer;
    OfxPointI at{0, 0};
    if (pen.viewport) {
        at = *pen.viewport;
    } else {
        // Viewport pixels from the top-left; canonical (0, 0) is the bottom-left.
        const OfxPointI vp = viewportOf(st);
        // Example: pixel scale 1, viewport height 600 and position (100, 50) give viewport pixel
        // (100, 550).
        at = {int(std::lround(pen.position.x / v.pixelScaleX)),
              vp.y - int(std::lround(pen.position.y / v.pixelScaleY))};
    }
    in.addDouble(kOfxInteractPropPenPosition, {pen.position.x, pen.position.y});
    in.addInt(kOfxInteractPropPenViewportPosition, {at.x, at.y});
    in.addDouble(kOfxInteractPropPenPressure, {pen.pressure});
    return sendInteract(st, action, in);
}

Status sendKey(HostState& st, const char* action, const KeyEvent& key) {
    PropertySet in = actionArgs(st, false);
    in.addInt(kOfxPropKeySym, {key.keySym});
    in.addString(kOfxPropKeyString, {key.keyString});
    return sendInteract(st, action, in);
}

}  // namespace

Status Host::drawOverlay(DrawContext* context) {
    HostState& st = *state_;
    PropertySet in = actionArgs(st, true);
    // liveOverlay throws first when no overlay is live. Only version-2 overlays receive a draw
    // context, and it is null when the caller passes none.
    if (liveOverlay(st).version == 2) {
        in.addPointer(kOfxInteractPropDrawContext);
        in.put(kOfxInteractPropDrawContext, context ? static_cast<void*>(context->handle()) : nullptr);
    }
    return sendInteract(st, kOfxInteractActionDraw, in);
}

Status Host::penDown(const PenEvent& pen) { return sendPen(*state_, kOfxInteractActionPenDown, pen); }
Status Host::penMotion(const PenEvent& pen) { return sendPen(*state_, kOfxInteractActionPenMotion, pen); }
Status Host::penUp(const PenEvent& pen) { return sendPen(*state_, kOfxInteractActionPenUp, pen); }
Status Host::keyDown(const KeyEvent& key) { return sendKey(*state_, kOfxInteractActionKeyDown, key); }
Status Host::keyUp(const KeyEvent& key) { return sendKey(*state_, kOfxInteractActionKeyUp, key); }
Status Host::keyRepeat(const KeyEvent& key) { return sendKey(*state_, kOfxInteractActionKeyRepeat, key); }

Status Host::gainFocus() {
    // Focus actions carry the viewer values like draw and pen actions, unlike key actions.
    PropertySet in = actionArgs(*state_, true);
    return sendInteract(*state_, kOfxInteractActionGainFocus, in);
}

Status Host::loseFocus() {
    PropertySet in = actionArgs(*state_, true);
    return sendInteract(*state_, kOfxInteractActionLoseFocus, in);
}

OverlayRedraws Host::overlayRedraws() const {
    std::lock_guard<std::recursive_mutex> g(state_->mu);
    // The counters are returned as a copy taken under the lock.
    return state_->redraws;
}

}  // namespace quil::runner
