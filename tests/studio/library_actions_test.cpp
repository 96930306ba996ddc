/*
 * Tests for the actions that change one layer's source: chooseLibraryItem with a catalog asset id
 * or a glass id (kGlassItemBase plus the glass kind), chooseFile with a path, and isImportable on
 * paths. Each test starts from the three layers of assetLayers, applies an action to one layer and
 * assigns the result back, keeping earlier copies to compare against. It then checks the fields
 * the choice sets, while expectOnlySourceChanged checks that the other layers, and the fields no
 * choice sets, stay as they were.
 */
#include "studio/library_actions.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "kit/thrown_message.h"
#include "studio/library_listing.h"

namespace {

using quil::test::thrownMessage;

// Each layer is disabled with blur 40, an asset of 10 plus its index and its own 2x2 image, and
// only layer 1 has a user file. Blur 40 differs from the 18 a glass choice gives, so the tests can
// see whether a choice resets blur, and the file on layer 1 shows whether glass drops it.
quil::SceneLayers assetLayers() {
    quil::SceneLayers layers;
    for (int i = 0; i < 3; ++i) {
        layers[i].asset = 10 + i;
        layers[i].name = "Layer " + std::to_string(i);
        layers[i].blur = 40;
        layers[i].enabled = false;
        // Each image is its own allocation, so the pointer comparison in expectOnlySourceChanged
        // sees whether a choice swapped the image, not just whether it is equal.
        layers[i].image = std::make_shared<const quil::RGBA>(2, 2);
    }
    layers[1].file = "/home/u/old.png";
    return layers;
}

// Everything but the fields a choice sets is as before, and the other layers are untouched.
void expectOnlySourceChanged(const quil::SceneLayers& before, const quil::SceneLayers& after, int selected) {
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("layer " + std::to_string(i));
        // Name, file, enabled, mediaChanged, asset and blur are what a choice may set, so they are
        // compared only on the layers that were not chosen.
        if (i != selected) {
            EXPECT_EQ(after[i].name, before[i].name);
            EXPECT_EQ(after[i].file, before[i].file);
            EXPECT_EQ(after[i].enabled, before[i].enabled);
            EXPECT_EQ(after[i].mediaChanged, before[i].mediaChanged);
            EXPECT_EQ(after[i].asset, before[i].asset);
            EXPECT_EQ(after[i].blur, before[i].blur);
        }
        // The image pointer and placement.x are compared on every layer, the chosen one included:
        // a source choice must touch neither.
        EXPECT_EQ(after[i].image, before[i].image);
        EXPECT_EQ(after[i].placement.x, before[i].placement.x);
    }
}

TEST(LibraryActions, ChoosingAssetsAndGlassObjects) {
    quil::SceneLayers layers = assetLayers();
    const quil::SceneLayers start = layers;

    // Glass for a layer that showed a user file: blur 18, file gone, asset kept behind.
    layers = quil::chooseLibraryItem(layers, 1, quil::kGlassItemBase + 5);
    expectOnlySourceChanged(start, layers, 1);
    EXPECT_EQ(layers[1].glass, 5);
    EXPECT_EQ(layers[1].name, "Handheld prism");
    EXPECT_EQ(layers[1].blur, 18);
    EXPECT_EQ(layers[1].file, "");
    EXPECT_EQ(layers[1].asset, 11);
    // The layer started disabled, so choosing a source also turns it on and flags it in
    // mediaChanged.
    EXPECT_TRUE(layers[1].enabled);
    EXPECT_TRUE(layers[1].mediaChanged);

    // Another glass object keeps the blur the user set meanwhile.
    layers[1].blur = 33;
    layers = quil::chooseLibraryItem(layers, 1, quil::kGlassItemBase + 6);
    EXPECT_EQ(layers[1].glass, 6);
    EXPECT_EQ(layers[1].name, "Drinking glass");
    EXPECT_EQ(layers[1].blur, 33);

    // Back to an asset: glass off, blur still kept.
    layers = quil::chooseLibraryItem(layers, 1, 59);
    EXPECT_EQ(layers[1].glass, 0);
    EXPECT_EQ(layers[1].asset, 59);
    EXPECT_EQ(layers[1].name, "Event guest / Video");
    EXPECT_EQ(layers[1].blur, 33);
    expectOnlySourceChanged(start, layers, 1);

    // An asset for a layer with an asset: blur untouched.
    const quil::SceneLayers asset = quil::chooseLibraryItem(start, 0, 0);
    EXPECT_EQ(asset[0].asset, 0);
    EXPECT_EQ(asset[0].name, "Cosmos flowers");
    EXPECT_EQ(asset[0].blur, 40);
}

TEST(LibraryActions, UnknownItemsAndLayersAreRefused) {
    const quil::SceneLayers layers = assetLayers();
    // 59 is accepted above, and 61 is past it. 1000 and 1010 sit just outside the glass ids 1001
    // to 1009 that the listing test shows.
    for (int id : {-1, 61, 999, 1000, 1010}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(thrownMessage([&] { quil::chooseLibraryItem(layers, 0, id); }), "Unknown library item.");
    }
    // The layer index is checked as well: three layers means 3 is out of range. It throws
    // std::out_of_range, not the unknown-item message.
    EXPECT_THROW(quil::chooseLibraryItem(layers, 3, 12), std::out_of_range);
    EXPECT_THROW(quil::chooseFile(layers, -1, "/a.png"), std::out_of_range);
}

TEST(LibraryActions, ChoosingAFileTakesItsNameAndDropsGlass) {
    // The file is chosen over glass kind 3, so it must turn glass off. The blur of 18 that the
    // glass choice set must survive the file choice.
    quil::SceneLayers layers = quil::chooseLibraryItem(assetLayers(), 2, quil::kGlassItemBase + 3);
    const quil::SceneLayers before = layers;
    layers = quil::chooseFile(layers, 2, "/media/card/DCIM/Clip 01.MP4");
    expectOnlySourceChanged(before, layers, 2);
    EXPECT_EQ(layers[2].file, "/media/card/DCIM/Clip 01.MP4");
    // The name is the last path component with its case and spaces kept.
    EXPECT_EQ(layers[2].name, "Clip 01.MP4");
    EXPECT_EQ(layers[2].glass, 0);
    EXPECT_EQ(layers[2].asset, 12);
    EXPECT_EQ(layers[2].blur, 18);
    EXPECT_TRUE(layers[2].enabled);
    EXPECT_TRUE(layers[2].mediaChanged);
}

TEST(LibraryActions, ImportableFileKinds) {
    struct Case {
        const char* path;
        bool importable;
    };
    // Only the final extension counts and it ignores case (b.png.txt is refused, JPG and TIFF are
    // accepted). A bare ".png" name is refused, an extension on a folder does not count, and gif
    // is not among the kinds.
    const Case cases[] = {
        {"/a/b.png", true},   {"/a/b.JPG", true},     {"/a/b.jpeg", true},  {"/a/b.tif", true},
        {"/a/b.TIFF", true},  {"/a/b.mov", true},     {"/a/b.mp4", true},   {"/a/b.m4v", true},
        {"/a/b.gif", false},  {"/a/b.png.txt", false}, {"/a/.png", false},  {"/a.png/b", false},
        {"/a/b", false},      {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(quil::isImportable(c.path), c.importable);
    }
}

}  // namespace
