#include "art.h"
namespace assetgen {
std::vector<MovieArt> movieArt() { return {}; }
}  // namespace assetgen
