#include "art.h"
namespace assetgen {
void drawGlassThumbnail(Canvas&, int) {}
void drawLogo(Canvas&) {}
}  // namespace assetgen
