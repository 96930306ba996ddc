#pragma once
// The whole OpenFX C ABI the plug-in and the standalone host use.

#include "ofx/core.h"
#include "ofx/property.h"
#include "ofx/param.h"
#include "ofx/image_effect.h"
#include "ofx/memory.h"
#include "ofx/multithread.h"
#include "ofx/message.h"
#include "ofx/progress.h"
#include "ofx/timeline.h"
#include "ofx/interact.h"
#include "ofx/draw.h"
#include "ofx/keysyms.h"
#include "ofx/opencl.h"
