/* A host as small as real hosts are at heart: it loads the bundle with dlopen,
 * drives it through one frame and unloads it with dlclose before a normal exit.
 * It links only the C library (dlopen included), so nothing else in the process
 * holds the libraries the bundle brings: when the bundle goes, they go too,
 * exactly as in a host that does not use them itself.
 *
 *   unload_host BINARY BLUR              one run; exit 0 when every step worked
 *   unload_host --runs N BINARY BLUR     N runs, each its own process; exit 0
 *                                        when all N exited 0
 *
 * BINARY: the bundle's .ofx file. BLUR: "layer1Blur" for the frame (pixels of a
 * 1920-wide frame). One run: load, describe, describe-in-context (Filter),
 * create instance, clip preferences, is-identity, begin/render/end of frame 0
 * with layer 1 on, destroy instance, unload, dlclose. The frame must show the
 * layer (the output differs from the source), every image must be released,
 * and once the bundle is unloaded the process must have no more threads than
 * before it was loaded.
 *
 * The suites are the minimum a plug-in needs, but correct for what they
 * offer: property (typed, indexed values, grown on write), image effect
 * (clips, images, parameter sets), parameter (values of every value type the
 * plug-in defines, no animation), memory, multithread, message v1 and v2. */
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "ofx/ofx.h"

/* Declared for posix_spawn, so each child run inherits this process's environment. */
extern char** environ;

/* --- failures -------------------------------------------------------------- */

static void fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("unload_host: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    /* Every failed check ends the process with status 1 without freeing anything; runMany counts
       that as a failed run. */
    exit(1);
}

static void* allocate(size_t bytes) {
    /* Zero-byte requests still get one byte, and the memory is zeroed, which every new Clip,
       Image, Param and Effect relies on to start with empty property sets and zero counts. */
    void* p = calloc(1, bytes ? bytes : 1);
    if (!p) fail("out of memory");
    return p;
}

static char* copyText(const char* text) {
    /* The copy is owned by the caller and is released with free. */
    char* s = allocate(strlen(text) + 1);
    strcpy(s, text);
    return s;
}

/* --- properties -------------------------------------------------------------- */

typedef enum { kInt, kDouble, kString, kPointer } Kind;

/* Which member is live is decided by the Kind of the owning Property, or for a parameter value by
   its type string. */
typedef union {
    int i;
    double d;
    char* s;
    void* p;
} Value;

/* All `count` values share one kind; name and any string values are owned copies. */
typedef struct {
    char* name;
    Kind kind;
    int count;
    Value* values;
} Property;

/* A flat array searched by name; a zeroed set is empty and usable, and every property set handle
   in this program points at one of these. */
typedef struct {
    Property* items;
    int count;
} PropertySet;

/* Linear search by exact name; names stay unique because writable appends only when the name is
   absent. */
static Property* findProperty(PropertySet* set, const char* name) {
    for (int i = 0; i < set->count; ++i)
        if (strcmp(set->items[i].name, name) == 0) return &set->items[i];
    return NULL;
}

static void clearValue(Kind kind, Value* v) {
    /* Only strings own memory; zeroing makes a cleared slot read as 0, 0.0 or NULL. */
    if (kind == kString) free(v->s);
    memset(v, 0, sizeof *v);
}

/* The property `name` of `kind` with at least `count` values, made on first
 * write. NULL when it exists with another kind. */
static Property* writable(PropertySet* set, const char* name, Kind kind, int count) {
    Property* p = findProperty(set, name);
    if (!p) {
        /* Growing may move the array, so a Property pointer from an earlier call must not be kept
           across a write of a new name. */
        set->items = realloc(set->items, sizeof(Property) * (size_t)(set->count + 1));
        if (!set->items) fail("out of memory");
        p = &set->items[set->count++];
        memset(p, 0, sizeof *p);
        p->name = copyText(name);
        p->kind = kind;
    }
    /* The kind is fixed at the first write: a property first written with propSetDouble refuses
       propSetInt with kOfxStatErrValue. */
    if (p->kind != kind) return NULL;
    /* Writes past the end grow the property: writing index 3 of a one-value property gives four
       values, with 1 and 2 zero or empty. */
    if (count > p->count) {
        p->values = realloc(p->values, sizeof(Value) * (size_t)count);
        if (!p->values) fail("out of memory");
        for (int i = p->count; i < count; ++i) {
            memset(&p->values[i], 0, sizeof(Value));
            /* New string slots get their own empty string, so reads never see NULL and clearValue
               can free any slot. */
            if (kind == kString) p->values[i].s = copyText("");
        }
        p->count = count;
    }
    return p;
}

/* Checks run in order: bad handle, unknown name, wrong kind, index out of range. The returned
   pointer refers into the property's storage and moves if the property grows. */
static OfxStatus readable(PropertySet* set, const char* name, Kind kind, int index, Value** out) {
    if (!set || !name) return kOfxStatErrBadHandle;
    Property* p = findProperty(set, name);
    if (!p) return kOfxStatErrUnknown;
    if (p->kind != kind) return kOfxStatErrValue;
    if (index < 0 || index >= p->count) return kOfxStatErrBadIndex;
    *out = &p->values[index];
    return kOfxStatOK;
}

static OfxStatus setValue(PropertySet* set, const char* name, Kind kind, int index, Value v) {
    if (!set || !name) return kOfxStatErrBadHandle;
    /* A negative index is rejected before anything is created. */
    if (index < 0) return kOfxStatErrBadIndex;
    Property* p = writable(set, name, kind, index + 1);
    if (!p) return kOfxStatErrValue;
    clearValue(kind, &p->values[index]);
    p->values[index] = v;
    /* For strings the stored pointer is replaced by a copy, so the caller keeps ownership of its
       text; a NULL string is stored as "". */
    if (kind == kString) p->values[index].s = copyText(v.s ? v.s : "");
    return kOfxStatOK;
}

static void freeProperties(PropertySet* set) {
    for (int i = 0; i < set->count; ++i) {
        for (int j = 0; j < set->items[i].count; ++j) clearValue(set->items[i].kind, &set->items[i].values[j]);
        free(set->items[i].values);
        free(set->items[i].name);
    }
    free(set->items);
    /* Zeroing leaves the set empty and ready to be filled again. */
    memset(set, 0, sizeof *set);
}

/* Goes through setValue, so strings are duplicated and kinds kept; a name already in `to` with
   another kind is skipped because the status is ignored. Pointer values are copied as they are,
   not what they point to. */
static void copyProperties(PropertySet* to, PropertySet* from) {
    for (int i = 0; i < from->count; ++i) {
        const Property* p = &from->items[i];
        for (int j = 0; j < p->count; ++j) setValue(to, p->name, p->kind, j, p->values[j]);
    }
}

/* Property set handles are PropertySet pointers cast back and forth. */
#define H(handle) ((PropertySet*)(handle))

/* Each setter wraps its argument in a Value and leaves growth, kind checks and string copies to
   setValue. */
static OfxStatus propSetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) {
    return setValue(H(h), n, kPointer, i, (Value){.p = v});
}
static OfxStatus propSetString(OfxPropertySetHandle h, const char* n, int i, const char* v) {
    return setValue(H(h), n, kString, i, (Value){.s = (char*)v});
}
static OfxStatus propSetDouble(OfxPropertySetHandle h, const char* n, int i, double v) {
    return setValue(H(h), n, kDouble, i, (Value){.d = v});
}
static OfxStatus propSetInt(OfxPropertySetHandle h, const char* n, int i, int v) {
    return setValue(H(h), n, kInt, i, (Value){.i = v});
}
/* The N forms: indices 0 to count - 1, stopping at the first failure. */
#define SET_N(name, one, type)                                                         \
    static OfxStatus name(OfxPropertySetHandle h, const char* n, int count, type v) { \
        for (int i = 0; i < count; ++i) {                                              \
            OfxStatus s = one(h, n, i, v[i]);                                          \
            if (s != kOfxStatOK) return s;                                             \
        }                                                                              \
        return kOfxStatOK;                                                             \
    }
/* As with the N setters, a failure part way leaves the earlier outputs already written. */
#define GET_N(name, one, type)                                                         \
    static OfxStatus name(OfxPropertySetHandle h, const char* n, int count, type v) { \
        for (int i = 0; i < count; ++i) {                                              \
            OfxStatus s = one(h, n, i, &v[i]);                                         \
            if (s != kOfxStatOK) return s;                                             \
        }                                                                              \
        return kOfxStatOK;                                                             \
    }
/* Instantiates the four N setters and, below, the four N getters. */
SET_N(propSetPointerN, propSetPointer, void* const*)
SET_N(propSetStringN, propSetString, const char* const*)
SET_N(propSetDoubleN, propSetDouble, const double*)
SET_N(propSetIntN, propSetInt, const int*)
static OfxStatus propGetPointer(OfxPropertySetHandle h, const char* n, int i, void** out) {
    /* Each getter writes `out` only on success, so a failed read leaves the caller's variable as
       it was. */
    Value* v = NULL;
    OfxStatus s = readable(H(h), n, kPointer, i, &v);
    if (s == kOfxStatOK) *out = v->p;
    return s;
}
static OfxStatus propGetString(OfxPropertySetHandle h, const char* n, int i, char** out) {
    Value* v = NULL;
    OfxStatus s = readable(H(h), n, kString, i, &v);
    if (s == kOfxStatOK) *out = v->s;
    return s;
}
static OfxStatus propGetDouble(OfxPropertySetHandle h, const char* n, int i, double* out) {
    Value* v = NULL;
    OfxStatus s = readable(H(h), n, kDouble, i, &v);
    if (s == kOfxStatOK) *out = v->d;
    return s;
}
static OfxStatus propGetInt(OfxPropertySetHandle h, const char* n, int i, int* out) {
    Value* v = NULL;
    OfxStatus s = readable(H(h), n, kInt, i, &v);
    if (s == kOfxStatOK) *out = v->i;
    return s;
}
GET_N(propGetPointerN, propGetPointer, void**)
GET_N(propGetStringN, propGetString, char**)
GET_N(propGetDoubleN, propGetDouble, double*)
GET_N(propGetIntN, propGetInt, int*)
static OfxStatus propReset(OfxPropertySetHandle h, const char* n) {
    if (!h || !n) return kOfxStatErrBadHandle;
    return findProperty(H(h), n) ? kOfxStatOK : kOfxStatErrUnknown;
}
/* The count of stored values: after propSetIntN of four bounds it reports 4. */
static OfxStatus propGetDimension(OfxPropertySetHandle h, const char* n, int* count) {
    if (!h || !n) return kOfxStatErrBadHandle;
    Property* p = findProperty(H(h), n);
    if (!p) return kOfxStatErrUnknown;
    *count = p->count;
    return kOfxStatOK;
}

/* Positional initialisers, so the order must follow the members of OfxPropertySuiteV1. */
static const OfxPropertySuiteV1 propertySuite = {
    propSetPointer,  propSetString,  propSetDouble,  propSetInt,     propSetPointerN, propSetStringN,
    propSetDoubleN,  propSetIntN,    propGetPointer, propGetString,  propGetDouble,   propGetInt,
    propGetPointerN, propGetStringN, propGetDoubleN, propGetIntN,    propReset,       propGetDimension,
};

/* --- effects, clips, parameters, images --------------------------------------- */

typedef struct {
    PropertySet props; /* first: the handle is also the parameter's property set */
    /* Owned copies of the name and type given at definition. */
    char* name;
    char* type;
    Value value; /* int (integer, boolean, choice), double or string */
} Param;

/* The set holds pointers, so each Param stays at a fixed address when the array grows and handles
   already given to the plug-in stay valid. */
typedef struct {
    PropertySet props;
    Param** items;
    int count;
} ParamSet;

/* A clip is its property set plus its name; the handle given out is the Clip pointer. */
typedef struct {
    PropertySet props;
    char* name;
} Clip;

/* At most two clips, matching Filter's Source and Output; the effect handle is the Effect pointer. */
typedef struct {
    PropertySet props;
    ParamSet params;
    Clip* clips[2];
    int clipCount;
} Effect;

/* With props the only member, the image handle is both the property set and the allocated block,
   which clipReleaseImage relies on. */
typedef struct {
    PropertySet props; /* the image handle */
} Image;

/* One fixed frame size used by both clips, the project and the render window. */
enum { kWidth = 240, kHeight = 136 };
/* Every fetch of a clip hands out the same static buffer; no pixels are copied per image. */
static float sourcePixels[kWidth * kHeight * 4];
static float outputPixels[kWidth * kHeight * 4];
/* Raised by every image fetch and lowered by every release; runOnce requires it back at 0 after
   the render. */
static int imagesHeld;

/* Any type that is not double or string maps to kInt, including types that hold no value; hasValue
   keeps reads and writes away from those. */
static Kind valueKind(const char* type) {
    if (strcmp(type, kOfxParamTypeDouble) == 0) return kDouble;
    if (strcmp(type, kOfxParamTypeString) == 0) return kString;
    return kInt;
}

/* Only these five types store a value; parameters of any other type answer value reads and writes
   with kOfxStatErrBadHandle. */
static int hasValue(const char* type) {
    return strcmp(type, kOfxParamTypeInteger) == 0 || strcmp(type, kOfxParamTypeBoolean) == 0 ||
           strcmp(type, kOfxParamTypeChoice) == 0 || strcmp(type, kOfxParamTypeDouble) == 0 ||
           strcmp(type, kOfxParamTypeString) == 0;
}

static Param* findParam(ParamSet* set, const char* name) {
    for (int i = 0; i < set->count; ++i)
        if (strcmp(set->items[i]->name, name) == 0) return set->items[i];
    return NULL;
}

/* The value starts zeroed by allocate; string parameters start as their own empty string so the
   value can always be freed. */
static Param* addParam(ParamSet* set, const char* type, const char* name) {
    Param* p = allocate(sizeof *p);
    p->name = copyText(name);
    p->type = copyText(type);
    if (valueKind(type) == kString) p->value.s = copyText("");
    set->items = realloc(set->items, sizeof(Param*) * (size_t)(set->count + 1));
    if (!set->items) fail("out of memory");
    set->items[set->count++] = p;
    return p;
}

/* String values are freed only for string types, matching how addParam made them. */
static void freeEffect(Effect* e) {
    if (!e) return;
    for (int i = 0; i < e->params.count; ++i) {
        Param* p = e->params.items[i];
        freeProperties(&p->props);
        if (valueKind(p->type) == kString) free(p->value.s);
        free(p->name);
        free(p->type);
        free(p);
    }
    free(e->params.items);
    freeProperties(&e->params.props);
    for (int i = 0; i < e->clipCount; ++i) {
        freeProperties(&e->clips[i]->props);
        free(e->clips[i]->name);
        free(e->clips[i]);
    }
    freeProperties(&e->props);
    free(e);
}

static Clip* findClip(Effect* e, const char* name) {
    for (int i = 0; i < e->clipCount; ++i)
        if (strcmp(e->clips[i]->name, name) == 0) return e->clips[i];
    return NULL;
}

static OfxStatus getPropertySet(OfxImageEffectHandle effect, OfxPropertySetHandle* out) {
    if (!effect) return kOfxStatErrBadHandle;
    *out = (OfxPropertySetHandle) & ((Effect*)effect)->props;
    return kOfxStatOK;
}
static OfxStatus getParamSet(OfxImageEffectHandle effect, OfxParamSetHandle* out) {
    if (!effect) return kOfxStatErrBadHandle;
    *out = (OfxParamSetHandle) & ((Effect*)effect)->params;
    return kOfxStatOK;
}
/* A repeated name answers kOfxStatErrExists and a third clip kOfxStatErrUnsupported; a new clip's
   properties carry its type and name. */
static OfxStatus clipDefine(OfxImageEffectHandle effect, const char* name, OfxPropertySetHandle* out) {
    Effect* e = (Effect*)effect;
    if (!e || !name) return kOfxStatErrBadHandle;
    if (findClip(e, name)) return kOfxStatErrExists;
    if (e->clipCount == 2) return kOfxStatErrUnsupported; /* Filter: Source and Output only */
    Clip* c = allocate(sizeof *c);
    c->name = copyText(name);
    propSetString((OfxPropertySetHandle)&c->props, kOfxPropType, 0, kOfxTypeClip);
    propSetString((OfxPropertySetHandle)&c->props, kOfxPropName, 0, name);
    e->clips[e->clipCount++] = c;
    *out = (OfxPropertySetHandle)&c->props;
    return kOfxStatOK;
}
static OfxStatus clipGetHandle(OfxImageEffectHandle effect, const char* name, OfxImageClipHandle* clip,
                               OfxPropertySetHandle* props) {
    Effect* e = (Effect*)effect;
    if (!e || !name) return kOfxStatErrBadHandle;
    Clip* c = findClip(e, name);
    if (!c) return kOfxStatErrUnknown;
    *clip = (OfxImageClipHandle)c;
    /* The property set is optional; a NULL pointer skips it. */
    if (props) *props = (OfxPropertySetHandle)&c->props;
    return kOfxStatOK;
}
static OfxStatus clipGetPropertySet(OfxImageClipHandle clip, OfxPropertySetHandle* out) {
    if (!clip) return kOfxStatErrBadHandle;
    *out = (OfxPropertySetHandle) & ((Clip*)clip)->props;
    return kOfxStatOK;
}
/* Both clips have one frame, 0, over the whole image; rows run upwards in memory. */
static OfxStatus clipGetImage(OfxImageClipHandle clip, OfxTime time, const OfxRectD* region,
                              OfxPropertySetHandle* out) {
    Clip* c = (Clip*)clip;
    if (!c) return kOfxStatErrBadHandle;
    /* Only frame 0 exists; the requested region is ignored and the whole frame is always given. */
    if (time != 0) return kOfxStatFailed;
    /* Each fetch allocates a new Image, so every fetch must be matched by clipReleaseImage. */
    Image* image = allocate(sizeof *image);
    OfxPropertySetHandle p = (OfxPropertySetHandle)&image->props;
    const int bounds[4] = {0, 0, kWidth, kHeight};
    /* Chosen by name: any clip other than Output gets the source pixels. */
    const int output = strcmp(c->name, kOfxImageEffectOutputClipName) == 0;
    propSetString(p, kOfxPropType, 0, kOfxTypeImage);
    propSetString(p, kOfxImageEffectPropPixelDepth, 0, kOfxBitDepthFloat);
    propSetString(p, kOfxImageEffectPropComponents, 0, kOfxImageComponentRGBA);
    propSetString(p, kOfxImageEffectPropPreMultiplication, 0, kOfxImagePreMultiplied);
    propSetDoubleN(p, kOfxImageEffectPropRenderScale, 2, (const double[]){1, 1});
    propSetDouble(p, kOfxImagePropPixelAspectRatio, 0, 1);
    propSetPointer(p, kOfxImagePropData, 0, output ? outputPixels : sourcePixels);
    propSetIntN(p, kOfxImagePropBounds, 4, bounds);
    propSetIntN(p, kOfxImagePropRegionOfDefinition, 4, bounds);
    /* 240 pixels × 4 channels × 4 bytes = 3840 bytes per row, rows packed with no padding. */
    propSetInt(p, kOfxImagePropRowBytes, 0, kWidth * 4 * (int)sizeof(float));
    propSetString(p, kOfxImagePropField, 0, kOfxImageFieldNone);
    /* One identifier per clip, since every fetch of a clip shows the same buffer. */
    propSetString(p, kOfxImagePropUniqueIdentifier, 0, output ? "output 0" : "source 0");
    ++imagesHeld;
    *out = p;
    return kOfxStatOK;
}
static OfxStatus clipReleaseImage(OfxPropertySetHandle image) {
    if (!image) return kOfxStatErrBadHandle;
    freeProperties(H(image));
    /* Frees the Image itself, since its property set is its first and only member. */
    free(image);
    --imagesHeld;
    return kOfxStatOK;
}
/* The same whole-frame rectangle at every time. */
static OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle clip, OfxTime time, OfxRectD* bounds) {
    if (!clip) return kOfxStatErrBadHandle;
    *bounds = (OfxRectD){0, 0, kWidth, kHeight};
    return kOfxStatOK;
}
/* A render is never asked to stop early. */
static int abortRender(OfxImageEffectHandle effect) { return 0; }

/* Image memory: the block itself is the handle's target, allocated with its size. */
static OfxStatus imageMemoryAlloc(OfxImageEffectHandle effect, size_t bytes, OfxImageMemoryHandle* out) {
    /* Zero-byte requests get one byte so success always yields a distinct handle; lock returns
       this same pointer and free releases it directly. */
    void* block = malloc(bytes ? bytes : 1);
    if (!block) return kOfxStatErrMemory;
    *out = (OfxImageMemoryHandle)block;
    return kOfxStatOK;
}
static OfxStatus imageMemoryFree(OfxImageMemoryHandle memory) {
    free(memory);
    return kOfxStatOK;
}
static OfxStatus imageMemoryLock(OfxImageMemoryHandle memory, void** out) {
    if (!memory) return kOfxStatErrBadHandle;
    *out = memory;
    return kOfxStatOK;
}
static OfxStatus imageMemoryUnlock(OfxImageMemoryHandle memory) { return memory ? kOfxStatOK : kOfxStatErrBadHandle; }

/* Positional, in the member order of OfxImageEffectSuiteV1. */
static const OfxImageEffectSuiteV1 imageEffectSuite = {
    getPropertySet, getParamSet,     clipDefine,      clipGetHandle,    clipGetPropertySet,
    clipGetImage,   clipReleaseImage, clipGetRegionOfDefinition, abortRender, imageMemoryAlloc,
    imageMemoryFree, imageMemoryLock, imageMemoryUnlock,
};

/* The new parameter's properties start with its kind, name and type; defaults and the rest are
   written by the plug-in through the returned set. */
static OfxStatus paramDefine(OfxParamSetHandle set, const char* type, const char* name, OfxPropertySetHandle* out) {
    ParamSet* s = (ParamSet*)set;
    if (!s || !type || !name) return kOfxStatErrBadHandle;
    if (findParam(s, name)) return kOfxStatErrExists;
    Param* p = addParam(s, type, name);
    OfxPropertySetHandle props = (OfxPropertySetHandle)&p->props;
    propSetString(props, kOfxPropType, 0, kOfxTypeParameter);
    propSetString(props, kOfxPropName, 0, name);
    propSetString(props, kOfxParamPropType, 0, type);
    if (out) *out = props;
    return kOfxStatOK;
}
static OfxStatus paramGetHandle(OfxParamSetHandle set, const char* name, OfxParamHandle* param,
                                OfxPropertySetHandle* props) {
    ParamSet* s = (ParamSet*)set;
    if (!s || !name) return kOfxStatErrBadHandle;
    Param* p = findParam(s, name);
    if (!p) return kOfxStatErrUnknown;
    *param = (OfxParamHandle)p;
    /* The property set is optional, as for clips. */
    if (props) *props = (OfxPropertySetHandle)&p->props;
    return kOfxStatOK;
}
static OfxStatus paramSetGetPropertySet(OfxParamSetHandle set, OfxPropertySetHandle* out) {
    if (!set) return kOfxStatErrBadHandle;
    *out = (OfxPropertySetHandle) & ((ParamSet*)set)->props;
    return kOfxStatOK;
}
static OfxStatus paramGetPropertySet(OfxParamHandle param, OfxPropertySetHandle* out) {
    if (!param) return kOfxStatErrBadHandle;
    *out = (OfxPropertySetHandle) & ((Param*)param)->props;
    return kOfxStatOK;
}
/* Consumes exactly one variadic pointer whose type follows the parameter: double* for double,
   char** for string, int* for integer, boolean and choice. A string read gets the parameter's own
   buffer, valid until its next write. */
static OfxStatus readValue(Param* p, va_list args) {
    if (!p) return kOfxStatErrBadHandle;
    if (!hasValue(p->type)) return kOfxStatErrBadHandle;
    switch (valueKind(p->type)) {
    case kDouble: *va_arg(args, double*) = p->value.d; break;
    case kString: *va_arg(args, char**) = p->value.s; break;
    default: *va_arg(args, int*) = p->value.i; break;
    }
    return kOfxStatOK;
}
/* Takes the value itself: a double, a const char* or an int. The copy is made before the old text
   is freed, so writing a parameter's own string back to it works. */
static OfxStatus writeValue(Param* p, va_list args) {
    if (!p) return kOfxStatErrBadHandle;
    if (!hasValue(p->type)) return kOfxStatErrBadHandle;
    switch (valueKind(p->type)) {
    case kDouble: p->value.d = va_arg(args, double); break;
    case kString: {
        const char* text = va_arg(args, const char*);
        char* copy = copyText(text ? text : "");
        free(p->value.s);
        p->value.s = copy;
        break;
    }
    default: p->value.i = va_arg(args, int); break;
    }
    return kOfxStatOK;
}
static OfxStatus paramGetValue(OfxParamHandle param, ...) {
    va_list args;
    va_start(args, param);
    OfxStatus s = readValue((Param*)param, args);
    va_end(args);
    return s;
}
/* Nothing animates here: every time reads the one value. */
static OfxStatus paramGetValueAtTime(OfxParamHandle param, OfxTime time, ...) {
    va_list args;
    va_start(args, time);
    OfxStatus s = readValue((Param*)param, args);
    va_end(args);
    return s;
}
static OfxStatus paramSetValue(OfxParamHandle param, ...) {
    va_list args;
    va_start(args, param);
    OfxStatus s = writeValue((Param*)param, args);
    va_end(args);
    return s;
}
/* The time is ignored: the one value is overwritten. */
static OfxStatus paramSetValueAtTime(OfxParamHandle param, OfxTime time, ...) {
    va_list args;
    va_start(args, time);
    OfxStatus s = writeValue((Param*)param, args);
    va_end(args);
    return s;
}
/* Fills the derivative entry of the suite; nothing has a derivative here. */
static OfxStatus paramUnsupportedAtTime(OfxParamHandle param, OfxTime time, ...) { return kOfxStatErrUnsupported; }
static OfxStatus paramGetIntegral(OfxParamHandle param, OfxTime t1, OfxTime t2, ...) { return kOfxStatErrUnsupported; }
/* Always zero keys, consistent with no animation; key time and key index queries then fail. */
static OfxStatus paramGetNumKeys(OfxParamHandle param, unsigned int* keys) {
    if (!param) return kOfxStatErrBadHandle;
    *keys = 0;
    return kOfxStatOK;
}
static OfxStatus paramGetKeyTime(OfxParamHandle param, unsigned int nth, OfxTime* time) { return kOfxStatErrBadIndex; }
static OfxStatus paramGetKeyIndex(OfxParamHandle param, OfxTime time, int direction, int* index) {
    return kOfxStatFailed;
}
static OfxStatus paramDeleteKey(OfxParamHandle param, OfxTime time) { return kOfxStatErrBadIndex; }
/* There are no keys to delete, so any valid handle succeeds. */
static OfxStatus paramDeleteAllKeys(OfxParamHandle param) { return param ? kOfxStatOK : kOfxStatErrBadHandle; }
static OfxStatus paramCopy(OfxParamHandle to, OfxParamHandle from, OfxTime offset, const OfxRangeD* range) {
    return kOfxStatErrUnsupported;
}
/* Edit brackets are accepted and do nothing. */
static OfxStatus paramEditBegin(OfxParamSetHandle set, const char* name) { return set ? kOfxStatOK : kOfxStatErrBadHandle; }
static OfxStatus paramEditEnd(OfxParamSetHandle set) { return set ? kOfxStatOK : kOfxStatErrBadHandle; }

/* Positional, in the member order of OfxParameterSuiteV1. */
static const OfxParameterSuiteV1 parameterSuite = {
    paramDefine,      paramGetHandle,  paramSetGetPropertySet, paramGetPropertySet, paramGetValue,
    paramGetValueAtTime, paramUnsupportedAtTime, paramGetIntegral, paramSetValue, paramSetValueAtTime,
    paramGetNumKeys,  paramGetKeyTime, paramGetKeyIndex,       paramDeleteKey,      paramDeleteAllKeys,
    paramCopy,        paramEditBegin,  paramEditEnd,
};

/* --- memory, threads, messages ------------------------------------------------- */

static OfxStatus memoryAlloc(void* handle, size_t bytes, void** out) {
    *out = malloc(bytes ? bytes : 1);
    /* Zero-byte requests get one byte, so success always yields a non-NULL pointer; the handle
       argument is ignored. */
    return *out ? kOfxStatOK : kOfxStatErrMemory;
}
static OfxStatus memoryFree(void* data) {
    free(data);
    return kOfxStatOK;
}
static const OfxMemorySuiteV1 memorySuite = {memoryAlloc, memoryFree};

/* One per spawned thread: what runThread hands to the plug-in's function. */
typedef struct {
    OfxThreadFunctionV1* function;
    unsigned int index, count;
    void* arg;
} ThreadJob;

/* Thread-local, -1 on every thread multiThread did not start, the main thread included. */
static __thread int spawnedIndex = -1;

static void* runThread(void* arg) {
    ThreadJob* job = arg;
    /* Set before the call so multiThreadIndex and multiThreadIsSpawnedThread inside the function
       see this thread's index. */
    spawnedIndex = (int)job->index;
    job->function(job->index, job->count, job->arg);
    return NULL;
}

/* Spawns `count` threads and returns once all have run `function`. */
static OfxStatus multiThread(OfxThreadFunctionV1 function, unsigned int count, void* arg) {
    if (!function) return kOfxStatErrBadHandle;
    /* Zero threads succeeds without calling the function. */
    if (count == 0) return kOfxStatOK;
    pthread_t* threads = allocate(sizeof(pthread_t) * count);
    ThreadJob* jobs = allocate(sizeof(ThreadJob) * count);
    unsigned int started = 0;
    for (; started < count; ++started) {
        jobs[started] = (ThreadJob){function, started, count, arg};
        /* If a thread cannot be created the loop stops; only indices 0 to started - 1 run the
           function. */
        if (pthread_create(&threads[started], NULL, runThread, &jobs[started]) != 0) break;
    }
    /* The jobs stay alive until every started thread is joined, since each thread reads its own
       job. */
    for (unsigned int i = 0; i < started; ++i) pthread_join(threads[i], NULL);
    free(threads);
    free(jobs);
    return started == count ? kOfxStatOK : kOfxStatFailed;
}
static OfxStatus multiThreadNumCPUs(unsigned int* count) {
    *count = 4;
    return kOfxStatOK;
}
static OfxStatus multiThreadIndex(unsigned int* index) {
    *index = spawnedIndex < 0 ? 0 : (unsigned int)spawnedIndex;
    return kOfxStatOK;
}
static int multiThreadIsSpawnedThread(void) { return spawnedIndex >= 0; }
static OfxStatus mutexCreate(OfxMutexHandle* out, int lockCount) {
    pthread_mutex_t* m = allocate(sizeof *m);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    /* Recursive, so the thread holding it can lock it again. */
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, &attributes);
    pthread_mutexattr_destroy(&attributes);
    /* The creating thread holds `lockCount` locks at once: with 2 it must unlock twice before
       another thread can lock. */
    for (int i = 0; i < lockCount; ++i) pthread_mutex_lock(m);
    *out = (OfxMutexHandle)m;
    return kOfxStatOK;
}
static OfxStatus mutexDestroy(const OfxMutexHandle m) {
    if (!m) return kOfxStatErrBadHandle;
    pthread_mutex_destroy((pthread_mutex_t*)m);
    free(m);
    return kOfxStatOK;
}
static OfxStatus mutexLock(const OfxMutexHandle m) {
    return m && pthread_mutex_lock((pthread_mutex_t*)m) == 0 ? kOfxStatOK : kOfxStatErrBadHandle;
}
static OfxStatus mutexUnLock(const OfxMutexHandle m) {
    return m && pthread_mutex_unlock((pthread_mutex_t*)m) == 0 ? kOfxStatOK : kOfxStatErrBadHandle;
}
static OfxStatus mutexTryLock(const OfxMutexHandle m) {
    if (!m) return kOfxStatErrBadHandle;
    /* A mutex held by another thread answers kOfxStatFailed rather than waiting. */
    return pthread_mutex_trylock((pthread_mutex_t*)m) == 0 ? kOfxStatOK : kOfxStatFailed;
}
/* Positional, in the member order of OfxMultiThreadSuiteV1. */
static const OfxMultiThreadSuiteV1 multiThreadSuite = {
    multiThread, multiThreadNumCPUs, multiThreadIndex, multiThreadIsSpawnedThread, mutexCreate,
    mutexDestroy, mutexLock, mutexUnLock, mutexTryLock,
};

/* Messages go to stderr, as a host's log. */
static OfxStatus logMessage(const char* kind, const char* type, const char* id, const char* format, va_list args) {
    /* A NULL type is printed as "?" and a NULL id as empty. */
    fprintf(stderr, "unload_host: %s %s [%s]: ", kind, type ? type : "?", id ? id : "");
    vfprintf(stderr, format ? format : "", args);
    fputc('\n', stderr);
    /* Questions are answered yes; every other message answers kOfxStatOK. */
    return type && strcmp(type, kOfxMessageQuestion) == 0 ? kOfxStatReplyYes : kOfxStatOK;
}
static OfxStatus message(void* handle, const char* type, const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    OfxStatus s = logMessage("message", type, id, format, args);
    va_end(args);
    return s;
}
/* Counts persistent error messages; runOnce fails the run when any was set. */
static int persistentErrors;
static OfxStatus setPersistentMessage(void* handle, const char* type, const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logMessage("persistent message", type, id, format, args);
    va_end(args);
    if (type && strcmp(type, kOfxMessageError) == 0) ++persistentErrors;
    return kOfxStatOK;
}
/* Clearing does not lower persistentErrors, so an error set once still fails the run. */
static OfxStatus clearPersistentMessage(void* handle) { return kOfxStatOK; }
static const OfxMessageSuiteV1 messageSuiteV1 = {message};
/* Version 1 offers only the plain message; version 2 adds the persistent pair. */
static const OfxMessageSuiteV2 messageSuiteV2 = {message, setPersistentMessage, clearPersistentMessage};

/* --- the host record ----------------------------------------------------------- */

static PropertySet hostProperties;

/* The host argument is ignored; only exact name and version pairs are served, and NULL tells the
   plug-in a suite is missing. */
static const void* fetchSuite(OfxPropertySetHandle host, const char* name, int version) {
    if (!name) return NULL;
    if (strcmp(name, kOfxPropertySuite) == 0 && version == 1) return &propertySuite;
    if (strcmp(name, kOfxImageEffectSuite) == 0 && version == 1) return &imageEffectSuite;
    if (strcmp(name, kOfxParameterSuite) == 0 && version == 1) return &parameterSuite;
    if (strcmp(name, kOfxMemorySuite) == 0 && version == 1) return &memorySuite;
    if (strcmp(name, kOfxMultiThreadSuite) == 0 && version == 1) return &multiThreadSuite;
    if (strcmp(name, kOfxMessageSuite) == 0 && version == 1) return &messageSuiteV1;
    if (strcmp(name, kOfxMessageSuite) == 0 && version == 2) return &messageSuiteV2;
    return NULL;
}

/* Declares only what the suites serve: float RGBA images, the Filter context, no tiles, overlays,
   multi-resolution or temporal access. */
static void declareHost(void) {
    OfxPropertySetHandle p = (OfxPropertySetHandle)&hostProperties;
    propSetString(p, kOfxPropType, 0, kOfxTypeImageEffectHost);
    propSetString(p, kOfxPropName, 0, "app.quillane.unload-host");
    propSetString(p, kOfxPropLabel, 0, "Unload host");
    /* The API version is two values, 1 and 4. */
    propSetInt(p, kOfxPropAPIVersion, 0, 1);
    propSetInt(p, kOfxPropAPIVersion, 1, 4);
    propSetInt(p, kOfxImageEffectHostPropIsBackground, 0, 1);
    propSetInt(p, kOfxImageEffectPropSupportsOverlays, 0, 0);
    propSetInt(p, kOfxImageEffectPropSupportsMultiResolution, 0, 0);
    propSetInt(p, kOfxImageEffectPropSupportsTiles, 0, 0);
    propSetInt(p, kOfxImageEffectPropTemporalClipAccess, 0, 0);
    propSetString(p, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
    propSetString(p, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
    propSetString(p, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthFloat);
    propSetInt(p, kOfxImageEffectPropSupportsMultipleClipDepths, 0, 0);
    propSetInt(p, kOfxImageEffectPropSupportsMultipleClipPARs, 0, 0);
    /* -1 means no limit on parameters in OpenFX; no pages are offered. */
    propSetInt(p, kOfxParamHostPropMaxParameters, 0, -1);
    propSetInt(p, kOfxParamHostPropMaxPages, 0, 0);
}

/* --- one run -------------------------------------------------------------------- */

/* Threads of this process, from /proc/self/status; -1 when unknown. */
static int threadCount(void) {
    FILE* f = fopen("/proc/self/status", "r");
    /* Without /proc the count is unknown and runOnce skips the thread check. */
    if (!f) return -1;
    char line[256];
    int threads = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "Threads: %d", &threads) == 1) break;
    fclose(f);
    return threads;
}

/* Set once the bundle is loaded and read by send; it points into the bundle's memory. */
static OfxPlugin* plugin;

/* Pass the same status twice to demand exactly that answer; `alsoFine` lets an action either
   succeed or fall back to the host's default. */
static void send(const char* action, void* handle, PropertySet* in, PropertySet* out, OfxStatus want,
                 OfxStatus alsoFine) {
    const OfxStatus s = plugin->mainEntry(action, handle, (OfxPropertySetHandle)in, (OfxPropertySetHandle)out);
    if (s != want && s != alsoFine) fail("%s answered %d (expected %d)", action, s, want);
}

/* A new effect of `type` holding copies of `from`'s clips and parameters (their
 * values start at their defaults). */
static Effect* newEffect(const char* type, Effect* from) {
    /* The effect handle given to the plug-in is this pointer. */
    Effect* e = allocate(sizeof *e);
    OfxPropertySetHandle p = (OfxPropertySetHandle)&e->props;
    propSetString(p, kOfxPropType, 0, type);
    if (!from) return e;
    copyProperties(&e->props, &from->props);
    /* Copying brought `from`'s type along, so the requested type is written again. */
    propSetString(p, kOfxPropType, 0, type);
    for (int i = 0; i < from->clipCount; ++i) {
        Clip* c = allocate(sizeof *c);
        c->name = copyText(from->clips[i]->name);
        copyProperties(&c->props, &from->clips[i]->props);
        e->clips[e->clipCount++] = c;
    }
    for (int i = 0; i < from->params.count; ++i) {
        Param* d = from->params.items[i];
        Param* q = addParam(&e->params, d->type, d->name);
        copyProperties(&q->props, &d->props);
        /* Copied descriptor properties say kOfxTypeParameter; instances are marked as parameter
           instances. */
        propSetString((OfxPropertySetHandle)&q->props, kOfxPropType, 0, kOfxTypeParameterInstance);
        Value* v = NULL;
        const Kind kind = valueKind(d->type);
        /* The default is used only if the plug-in stored it with the kind the type calls for;
           otherwise the value stays 0 or "". */
        if (hasValue(d->type) && readable(&d->props, kOfxParamPropDefault, kind, 0, &v) == kOfxStatOK) {
            if (kind == kString) {
                free(q->value.s);
                q->value.s = copyText(v->s);
            } else {
                q->value = *v;
            }
        }
    }
    return e;
}

static Param* instanceParam(Effect* instance, const char* name) {
    Param* p = findParam(&instance->params, name);
    /* A missing parameter ends the run rather than returning NULL. */
    if (!p) fail("the plug-in defined no parameter %s", name);
    return p;
}

/* A gradient: pixel (120, 68) is 0.5, 0.5, 0.25, 1. The output starts as a copy so any pixel the
   render leaves alone counts as unchanged. */
static void fillSource(void) {
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            float* px = &sourcePixels[(y * kWidth + x) * 4];
            px[0] = (float)x / kWidth;
            px[1] = (float)y / kHeight;
            px[2] = 0.25f;
            px[3] = 1;
        }
    memcpy(outputPixels, sourcePixels, sizeof outputPixels);
}

/* Pixels of the output that differ from the source; fails on a value that is not finite. */
static int changedPixels(void) {
    int changed = 0;
    for (int i = 0; i < kWidth * kHeight; ++i) {
        int differs = 0;
        for (int c = 0; c < 4; ++c) {
            const float o = outputPixels[i * 4 + c];
            const float d = o - sourcePixels[i * 4 + c];
            /* NaN fails d == d, and an infinity gives inf - inf = NaN, which is not 0, so both are
               caught. */
            if (!(d == d) || d - d != 0) fail("output pixel %d is not finite", i);
            /* Any channel more than 1e-4 away marks the whole pixel as changed. */
            if (d > 1e-4f || d < -1e-4f) differs = 1;
        }
        changed += differs;
    }
    return changed;
}

static void setTimeArgs(PropertySet* args, double time) {
    OfxPropertySetHandle p = (OfxPropertySetHandle)args;
    /* The whole frame at scale 1. */
    const int window[4] = {0, 0, kWidth, kHeight};
    propSetDouble(p, kOfxPropTime, 0, time);
    propSetString(p, kOfxImageEffectPropFieldToRender, 0, kOfxImageFieldNone);
    propSetIntN(p, kOfxImageEffectPropRenderWindow, 4, window);
    propSetDoubleN(p, kOfxImageEffectPropRenderScale, 2, (const double[]){1, 1});
}

static void setSequenceArgs(PropertySet* args) {
    OfxPropertySetHandle p = (OfxPropertySetHandle)args;
    /* A sequence of frame 0 alone, step 1, not interactive. */
    propSetDoubleN(p, kOfxImageEffectPropFrameRange, 2, (const double[]){0, 0});
    propSetDouble(p, kOfxImageEffectPropFrameStep, 0, 1);
    propSetInt(p, kOfxPropIsInteractive, 0, 0);
    propSetDoubleN(p, kOfxImageEffectPropRenderScale, 2, (const double[]){1, 1});
    propSetInt(p, kOfxImageEffectPropSequentialRenderStatus, 0, 1);
    propSetInt(p, kOfxImageEffectPropInteractiveRenderStatus, 0, 0);
}

static int runOnce(const char* binary, double blur) {
    /* Taken before anything is loaded, so the baseline has none of the bundle's threads. */
    const int threadsBefore = threadCount();
    declareHost();
    OfxHost host = {(OfxPropertySetHandle)&hostProperties, fetchSuite};

    /* RTLD_NOW resolves every symbol at once, so a missing one fails here; RTLD_LOCAL keeps the
       bundle's symbols out of the global scope. */
    void* library = dlopen(binary, RTLD_NOW | RTLD_LOCAL);
    if (!library) fail("cannot load %s: %s", binary, dlerror());
    int (*count)(void) = (int (*)(void))dlsym(library, "OfxGetNumberOfPlugins");
    OfxPlugin* (*get)(int) = (OfxPlugin * (*)(int)) dlsym(library, "OfxGetPlugin");
    /* Both entry points must exist and at least one plug-in must be offered. */
    if (!count || !get || count() < 1) fail("%s is not an OpenFX plug-in", binary);
    plugin = get(0);
    if (!plugin || strcmp(plugin->pluginApi, kOfxImageEffectPluginApi) != 0 || plugin->apiVersion != 1)
        fail("plug-in 0 is not an image-effect plug-in of API version 1");
    /* The host record must reach the plug-in before any action, so it can fetch its suites. */
    plugin->setHost(&host);

    /* Load and the describe actions may be left to the host's default as well as succeed. */
    send(kOfxActionLoad, NULL, NULL, NULL, kOfxStatOK, kOfxStatReplyDefault);
    Effect* descriptor = newEffect(kOfxTypeImageEffect, NULL);
    propSetString((OfxPropertySetHandle)&descriptor->props, kOfxPluginPropFilePath, 0, binary);
    send(kOfxActionDescribe, descriptor, NULL, NULL, kOfxStatOK, kOfxStatReplyDefault);

    /* The context effect starts from the descriptor's properties, clips and parameters, and is
       then told its context is Filter. */
    Effect* context = newEffect(kOfxTypeImageEffect, descriptor);
    propSetString((OfxPropertySetHandle)&context->props, kOfxImageEffectPropContext, 0, kOfxImageEffectContextFilter);
    PropertySet contextArgs = {0};
    propSetString((OfxPropertySetHandle)&contextArgs, kOfxImageEffectPropContext, 0, kOfxImageEffectContextFilter);
    send(kOfxImageEffectActionDescribeInContext, context, &contextArgs, NULL, kOfxStatOK, kOfxStatReplyDefault);
    /* Filter needs both clips; without them the later steps could not fetch images. */
    if (!findClip(context, kOfxImageEffectSimpleSourceClipName) || !findClip(context, kOfxImageEffectOutputClipName))
        fail("the plug-in defined no Source and Output clips");

    /* The instance copies the context's clips and parameters, with parameter values at their
       defaults. */
    Effect* instance = newEffect(kOfxTypeImageEffectInstance, context);
    OfxPropertySetHandle ip = (OfxPropertySetHandle)&instance->props;
    /* Defined as NULL so a read before the plug-in stores its data succeeds instead of answering
       unknown. */
    propSetPointer(ip, kOfxPropInstanceData, 0, NULL);
    propSetInt(ip, kOfxPropIsInteractive, 0, 0);
    /* Project size and extent equal the 240 × 136 frame, with no offset. */
    propSetDoubleN(ip, kOfxImageEffectPropProjectSize, 2, (const double[]){kWidth, kHeight});
    propSetDoubleN(ip, kOfxImageEffectPropProjectOffset, 2, (const double[]){0, 0});
    propSetDoubleN(ip, kOfxImageEffectPropProjectExtent, 2, (const double[]){kWidth, kHeight});
    propSetDouble(ip, kOfxImageEffectPropProjectPixelAspectRatio, 0, 1);
    propSetDouble(ip, kOfxImageEffectPropFrameRate, 0, 24);
    /* One frame long, matching clip frame range 0 to 0. */
    propSetDouble(ip, kOfxImageEffectInstancePropEffectDuration, 0, 1);
    /* Each clip is described as connected float RGBA, premultiplied, at 24 frames per second. */
    for (int i = 0; i < instance->clipCount; ++i) {
        OfxPropertySetHandle cp = (OfxPropertySetHandle)&instance->clips[i]->props;
        propSetString(cp, kOfxImageEffectPropPixelDepth, 0, kOfxBitDepthFloat);
        propSetString(cp, kOfxImageEffectPropComponents, 0, kOfxImageComponentRGBA);
        propSetString(cp, kOfxImageEffectPropPreMultiplication, 0, kOfxImagePreMultiplied);
        propSetDouble(cp, kOfxImageEffectPropFrameRate, 0, 24);
        propSetDoubleN(cp, kOfxImageEffectPropFrameRange, 2, (const double[]){0, 0});
        propSetInt(cp, kOfxImageClipPropConnected, 0, 1);
        propSetDouble(cp, kOfxImagePropPixelAspectRatio, 0, 1);
    }
    send(kOfxActionCreateInstance, instance, NULL, NULL, kOfxStatOK, kOfxStatReplyDefault);

    PropertySet preferences = {0};
    /* Pre-filled with defaults; the plug-in may overwrite them. */
    propSetString((OfxPropertySetHandle)&preferences, kOfxImageEffectPropPreMultiplication, 0, kOfxImagePreMultiplied);
    propSetInt((OfxPropertySetHandle)&preferences, kOfxImageEffectFrameVarying, 0, 0);
    send(kOfxImageEffectActionGetClipPreferences, instance, NULL, &preferences, kOfxStatOK, kOfxStatReplyDefault);

    /* Layer 1 on, with the blur under test; everything else at its default. */
    instanceParam(instance, "layer1Enabled")->value.i = 1;
    /* Written straight into the instance's records, so the plug-in reads them through
       paramGetValue during the next actions. */
    instanceParam(instance, "layer1Blur")->value.d = blur;

    PropertySet identityIn = {0}, identityOut = {0};
    setTimeArgs(&identityIn, 0);
    /* Pre-filled so the plug-in could name an identity clip and time. */
    propSetString((OfxPropertySetHandle)&identityOut, kOfxPropName, 0, "");
    propSetDouble((OfxPropertySetHandle)&identityOut, kOfxPropTime, 0, 0);
    /* Only the default reply passes: with layer 1 on, the plug-in must not claim identity. */
    send(kOfxImageEffectActionIsIdentity, instance, &identityIn, &identityOut, kOfxStatReplyDefault,
         kOfxStatReplyDefault);

    /* Filled only now, just before the render reads it. */
    fillSource();
    PropertySet sequence = {0}, renderArgs = {0};
    setSequenceArgs(&sequence);
    setTimeArgs(&renderArgs, 0);
    propSetInt((OfxPropertySetHandle)&renderArgs, kOfxImageEffectPropSequentialRenderStatus, 0, 1);
    propSetInt((OfxPropertySetHandle)&renderArgs, kOfxImageEffectPropInteractiveRenderStatus, 0, 0);
    propSetInt((OfxPropertySetHandle)&renderArgs, kOfxImageEffectPropRenderQualityDraft, 0, 0);
    send(kOfxImageEffectActionBeginSequenceRender, instance, &sequence, NULL, kOfxStatOK, kOfxStatReplyDefault);
    /* The render itself must succeed; the default reply is not accepted here. */
    send(kOfxImageEffectActionRender, instance, &renderArgs, NULL, kOfxStatOK, kOfxStatOK);
    send(kOfxImageEffectActionEndSequenceRender, instance, &sequence, NULL, kOfxStatOK, kOfxStatReplyDefault);
    /* Every image fetched during the render must have been released. */
    if (imagesHeld != 0) fail("the render kept %d image(s)", imagesHeld);
    if (persistentErrors != 0) fail("the render left an error message");
    /* The layer covers a good part of the frame but not all of it. */
    const int changed = changedPixels();
    /* 240 × 136 / 20 = 1632 of 32640 pixels must change, about 5 percent. */
    if (changed < kWidth * kHeight / 20) fail("the layer changed only %d pixels of %d", changed, kWidth * kHeight);

    send(kOfxActionDestroyInstance, instance, NULL, NULL, kOfxStatOK, kOfxStatReplyDefault);
    send(kOfxActionUnload, NULL, NULL, NULL, kOfxStatOK, kOfxStatReplyDefault);
    if (dlclose(library) != 0) fail("dlclose: %s", dlerror());
    /* The record lived in the unloaded library and must not be used again. */
    plugin = NULL;

    /* Nothing the bundle started may run on: every thread it made is gone. A
     * thread that was joined may still be counted for a moment, so a count
     * that is high is read again for up to two seconds. */
    int threadsAfter = threadCount();
    /* Up to 200 reads 10 ms apart, two seconds in all. */
    for (int tries = 0; threadsAfter != threadsBefore && tries < 200; ++tries) {
        nanosleep(&(struct timespec){0, 10 * 1000 * 1000}, NULL);
        threadsAfter = threadCount();
    }
    /* A baseline of -1, /proc unreadable, skips the comparison. */
    if (threadsBefore > 0 && threadsAfter != threadsBefore)
        fail("%d thread(s) before loading the bundle, %d after unloading it", threadsBefore, threadsAfter);

    PropertySet* sets[] = {&contextArgs, &preferences, &identityIn, &identityOut, &sequence, &renderArgs,
                           &hostProperties};
    /* Each set is freed and zeroed, host properties included. */
    for (size_t i = 0; i < sizeof sets / sizeof sets[0]; ++i) freeProperties(sets[i]);
    /* The three effects share no storage, since newEffect copies names, values and properties, so
       each is freed on its own. */
    freeEffect(instance);
    freeEffect(context);
    freeEffect(descriptor);
    return 0;
}

/* Runs this program `runs` times on the bundle, each in a process of its own,
 * and reports every run that did not exit 0. */
static int runMany(int runs, char* binary, char* blur) {
    char self[4096];
    /* readlink does not terminate the path, so one byte is kept free for the terminator added
       below. */
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) fail("cannot find this program: %s", strerror(errno));
    self[n] = '\0';
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
        /* Three arguments make the child take the single-run branch of main. */
        char* args[] = {self, binary, blur, NULL};
        pid_t child = 0;
        const int error = posix_spawn(&child, self, NULL, NULL, args, environ);
        if (error != 0) fail("cannot start run %d: %s", i + 1, strerror(error));
        int status = 0;
        /* A wait interrupted by a signal is retried; any other error ends the whole batch. */
        while (waitpid(child, &status, 0) < 0)
            if (errno != EINTR) fail("waitpid: %s", strerror(errno));
        /* Only a normal exit with status 0 counts as a good run. */
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
        ++failed;
        if (WIFSIGNALED(status))
            fprintf(stderr, "unload_host: run %d killed by signal %d (%s)\n", i + 1, WTERMSIG(status),
                    strsignal(WTERMSIG(status)));
        else
            fprintf(stderr, "unload_host: run %d exited %d\n", i + 1, WEXITSTATUS(status));
    }
    /* The summary goes to stderr; any failed run makes the batch exit 1. */
    fprintf(stderr, "unload_host: %d of %d runs with blur %s exited 0\n", runs - failed, runs, blur);
    return failed == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    /* atoi gives 0 for a count that is not a number, and 0 or fewer runs do nothing and exit 0. */
    if (argc == 5 && strcmp(argv[1], "--runs") == 0) return runMany(atoi(argv[2]), argv[3], argv[4]);
    if (argc != 3) {
        fputs("usage: unload_host [--runs N] BUNDLE_BINARY BLUR\n", stderr);
        return 2;
    }
    /* The blur is read with atof, so text that is not a number gives 0. */
    return runOnce(argv[1], atof(argv[2]));
}
