// One preview job: which layers it prepares (dirty and enabled only), the
// composite in Camera mode only, an early stop once the studio closed, and a
// failure that stops the job with its message.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "compositing/glass.h"
#include "studio/preview_compositor.h"
#include "studio/preview_worker.h"

namespace {

using quil::PreviewJob;

// A job over a 32 x 18 plate with three glass layers (fast to prepare), all
// dirty and enabled, in Camera mode.
std::shared_ptr<PreviewJob> glassJob() {
    auto job = std::make_shared<PreviewJob>();
    job->plate = std::make_shared<const quil::RGBA>(32, 18);
    job->locked = true;
    for (int i = 0; i < 3; ++i) {
        quil::SceneLayer& layer = job->layers[i];
        layer.enabled = true;
        layer.glass = i + 1;
        layer.blur = 0;
        layer.reference = i + 2;
        layer.placement.parallax = i + 2;
        job->dirty[i] = true;
    }
    return job;
}

TEST(PreviewWorker, PreparesOnlyDirtyEnabledLayers) {
    struct Case {
        const char* why;
        bool dirty, enabled, prepared;
    };
    const Case cases[] = {
        {"dirty and enabled", true, true, true},
        {"dirty but disabled keeps its old image", true, false, false},
        {"enabled but clean keeps its image", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto job = glassJob();
        job->layers[1].enabled = c.enabled;
        job->dirty[1] = c.dirty;
        quil::PreviewGeneration generation;
        quil::PreviewCompositor compositor;
        quil::runPreviewJob(*job, generation, compositor);
        EXPECT_EQ(job->error, "");
        EXPECT_EQ(job->layers[1].image != nullptr, c.prepared);
        EXPECT_EQ(job->textures[1].empty(), !c.prepared);
        EXPECT_TRUE(job->layers[0].image && job->layers[2].image);
        EXPECT_EQ(job->composite.w, 32);
        EXPECT_EQ(job->composite.h, 18);
    }
}

TEST(PreviewWorker, CompositesInCameraModeOnlyAndStopsOnceClosed) {
    {
        SCOPED_TRACE("Spatial mode");
        auto job = glassJob();
        job->locked = false;
        quil::PreviewGeneration generation;
        quil::PreviewCompositor compositor;
        quil::runPreviewJob(*job, generation, compositor);
        EXPECT_TRUE(job->layers[2].image);
        EXPECT_TRUE(job->composite.empty());
    }
    {
        SCOPED_TRACE("closed");
        auto job = glassJob();
        quil::PreviewGeneration generation;
        generation.closed = true;
        quil::PreviewCompositor compositor;
        quil::runPreviewJob(*job, generation, compositor);
        EXPECT_EQ(job->error, "");
        EXPECT_FALSE(job->layers[0].image) << "a closed studio previews nothing";
        EXPECT_TRUE(job->composite.empty());
    }
}

TEST(PreviewWorker, AFailureStopsTheJobWithItsMessage) {
    auto job = glassJob();
    job->layers[1].glass = 0;
    job->layers[1].file = "/no/such/foreground.png";
    quil::PreviewGeneration generation;
    quil::PreviewCompositor compositor;
    quil::runPreviewJob(*job, generation, compositor);
    EXPECT_EQ(job->error, "Cannot open foreground image: /no/such/foreground.png");
    EXPECT_TRUE(job->layers[0].image);
    EXPECT_TRUE(job->composite.empty());

    // Layers of a preview of useful size are prepared side by side: with two
    // failing, the message is still that of the first in layer order.
    for (int run = 0; run < 20; ++run) {
        auto both = glassJob();
        both->plate = std::make_shared<const quil::RGBA>(640, 360);
        for (int i : {1, 2}) {
            both->layers[i].glass = 0;
            both->layers[i].file = "/no/such/foreground" + std::to_string(i) + ".png";
        }
        quil::runPreviewJob(*both, generation, compositor);
        EXPECT_EQ(both->error, "Cannot open foreground image: /no/such/foreground1.png") << "run " << run;
    }

    // An impossible placement fails in the composite.
    auto zeroSize = glassJob();
    zeroSize->layers[0].placement.size = 0;
    quil::runPreviewJob(*zeroSize, generation, compositor);
    EXPECT_EQ(zeroSize->error, "Invalid foreground size.");
}

}  // namespace
