// The bundle's dynamic symbol table: hosts find the plug-in through exactly
// two functions, and nothing else (engine code, the C++ runtime's inline
// symbols) may leak out where it could clash with a host's own copies.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/support/bundle.h"

namespace {

// Names of the symbols the ELF shared object defines in its .dynsym.
std::vector<std::string> definedDynamicSymbols(const std::string& path) {
    // The whole file is read into memory. The extra parentheses around the first iterator keep the
    // declaration from parsing as a function.
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header has to be present before memcpy copies sizeof(Elf64_Ehdr) bytes out of the
    // buffer.
    if (bytes.size() < sizeof(Elf64_Ehdr)) throw std::runtime_error("not an ELF file");
    Elf64_Ehdr header;
    // Copying into a local struct, instead of casting the buffer, avoids alignment and aliasing
    // problems with the char storage.
    std::memcpy(&header, bytes.data(), sizeof header);
    // Only 64-bit files are accepted, because every read below uses the Elf64 layouts.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error("not a 64-bit ELF file");

    // Reads the i-th section header at e_shoff + i * e_shentsize. For example, e_shoff 0x1000,
    // entry size 64 and i 3 give 0x10C0. A header that runs past the end of the file throws.
    auto section = [&](std::size_t i) {
        Elf64_Shdr s;
        const std::size_t at = header.e_shoff + i * header.e_shentsize;
        if (at + sizeof s > bytes.size()) throw std::runtime_error("truncated section table");
        std::memcpy(&s, bytes.data() + at, sizeof s);
        return s;
    };
    std::vector<std::string> names;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynsym = section(i);
        if (dynsym.sh_type != SHT_DYNSYM) continue;
        // The sh_link of the dynamic symbol section holds the index of its string table.
        const Elf64_Shdr strtab = section(dynsym.sh_link);
        for (std::size_t k = 0; k < dynsym.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym sym;
            std::memcpy(&sym, bytes.data() + dynsym.sh_offset + k * sizeof sym, sizeof sym);
            const bool defined = sym.st_shndx != SHN_UNDEF;
            // Any binding other than local counts, so weak symbols such as inline C++ runtime ones
            // are caught along with global ones.
            const bool visible = ELF64_ST_BIND(sym.st_info) != STB_LOCAL;
            // st_name is an offset into the string table, and the name runs up to its NUL byte.
            if (defined && visible) names.emplace_back(bytes.data() + strtab.sh_offset + sym.st_name);
        }
    }
    // Sorting makes the comparison independent of the order of the symbol table.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(BundleExports, OnlyTheTwoOpenFXFunctions) {
    const auto names = definedDynamicSymbols(quil::test::bundleBinary().string());
    // An exact match, so any extra exported symbol fails. The parentheses keep the braced list's
    // comma from splitting the macro arguments.
    EXPECT_EQ(names, (std::vector<std::string>{"OfxGetNumberOfPlugins", "OfxGetPlugin"}));
}

// Checks that the binary sits at Quillane.ofx.bundle/Contents/Linux-x86-64/Quillane.ofx and that
// Contents also holds a Resources directory.
TEST(BundleExports, BundleLayoutIsTheLinuxOne) {
    const auto binary = quil::test::bundleBinary();
    EXPECT_EQ(binary.filename(), "Quillane.ofx");
    EXPECT_EQ(binary.parent_path().filename(), "Linux-x86-64");
    EXPECT_EQ(binary.parent_path().parent_path().filename(), "Contents");
    EXPECT_EQ(binary.parent_path().parent_path().parent_path().filename(), "Quillane.ofx.bundle");
    EXPECT_TRUE(std::filesystem::is_directory(binary.parent_path().parent_path() / "Resources"));
}

}  // namespace
