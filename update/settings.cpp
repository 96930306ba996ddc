#include "update/settings.h"

namespace quil {

// Given by the build (update/CMakeLists.txt).
const char* const kUpdateEndpoint = QUIL_UPDATE_ENDPOINT;
const char* const kDownloadHost = QUIL_UPDATE_DOWNLOAD_HOST;

}  // namespace quil
