#pragma once
// OpenFX OpenCL render extension: property names only. A plug-in declares
// support in describe; a host that renders with OpenCL sets "enabled" on the
// render action's arguments, passes its cl_command_queue, and image data
// (kOfxImagePropData) are then cl_mem buffers.

#ifdef __cplusplus
extern "C" {
#endif

// Effect descriptor / host: "false" or "true" (or "needed").
#define kOfxImageEffectPropOpenCLRenderSupported "OfxImageEffectPropOpenCLRenderSupported"
// Render (and begin/end sequence render) arguments: int, 1 when rendering with OpenCL.
#define kOfxImageEffectPropOpenCLEnabled "OfxImageEffectPropOpenCLEnabled"
// Render arguments: pointer, the host's cl_command_queue.
#define kOfxImageEffectPropOpenCLCommandQueue "OfxImageEffectPropOpenCLCommandQueue"
// Image property: pointer, a cl_mem image object when the host passes images rather than buffers.
#define kOfxImageEffectPropOpenCLImage "OfxImageEffectPropOpenCLImage"

#ifdef __cplusplus
}
#endif
