// Built and run when the build is configured: prints the catalogue's declared
// number of rows and the number of rows filled in, one a line, then every file
// the generator draws, one a line, so that the build knows the generator's
// outputs from the same code. With an unfilled row (a table shorter than its
// declared size) only the two counts are printed, and the build stops on them.
#include <algorithm>
#include <cstdio>

#include "media/catalog.h"
#include "tools/assetgen/output_names.h"

int main() {
    const auto filled = std::count_if(quil::catalog.begin(), quil::catalog.end(),
                                      [](const quil::CatalogEntry& e) { return e.name && e.file; });
    std::printf("%zu\n%td\n", quil::catalog.size(), filled);
    if (std::size_t(filled) != quil::catalog.size()) return 0;
    for (const std::string& file : assetgen::drawnFiles()) std::printf("%s\n", file.c_str());
    return 0;
}
