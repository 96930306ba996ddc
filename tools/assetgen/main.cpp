// Generates the bundle's included resources: the catalogue's images and movies,
// a poster beside each movie, the glass-object thumbnails and the product logo,
// and copies files that ship as they are (the windows' font, committed
// resources). Deterministic: the same sources give the same files.
//
//   quil_assetgen --out DIR --ffmpeg PATH [--copy FILE]... [--contact-sheet FILE]
//                 [--only NAME,...] [--jobs N]
//
// --only limits the run to the named output files (for looking at a few
// drawings); --contact-sheet also writes one picture of everything drawn.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "art.h"
#include "media/catalog.h"
#include "output.h"
#include "output_names.h"

namespace {

using namespace assetgen;

// One unit of work for the thread pool; the worker discards what run returns, and pictures reach
// the contact sheet through writes into the thumbs vector.
struct Job {
    std::string name;
    // Only orders the jobs: a 96-frame movie costs 40, a 120-frame one 50, stills 1, glass and
    // logo 0.2, copies 0.1.
    double cost;  // rough relative cost, largest first
    std::function<Canvas()> run;  // returns the picture shown on the contact sheet
};

// Set only while parsing arguments, before any thread starts, and read afterwards by thumbnail and
// contactSheet.
int kSheetCell = 200;
int kSheetCols = 8;

Canvas thumbnail(const Canvas& c) {
    // Scales the longest side to the cell minus 8 px: a 1920 x 1080 picture in a 200 px cell gives
    // k = 0.1 and 192 x 108, never below 1 px per side.
    const float k = float(kSheetCell - 8) / float(std::max(c.width(), c.height()));
    return shrink(c, std::max(1, int(c.width() * k)), std::max(1, int(c.height() * k)));
}

// 3 x 5 digit glyphs, one bit per cell, rows top to bottom.
constexpr unsigned short kDigits[10] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};

// n must be non-negative, since each character indexes the digit table; each digit advances 4
// cells (3 plus a gap), so scale 2 gives 8 px per digit and 10 px height.
void drawNumber(Canvas& c, int x, int y, int n, int scale) {
    const std::string s = std::to_string(n);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned bits = kDigits[s[i] - '0'];
        for (int r = 0; r < 5; ++r)
            for (int q = 0; q < 3; ++q)
                if (bits & (1u << (14 - (r * 3 + q))))
                    rect(c, float(x + (int(i) * 4 + q) * scale), float(y + r * scale),
                         float(x + (int(i) * 4 + q + 1) * scale), float(y + (r + 1) * scale), 1, hex(0xffffff));
    }
}

Canvas contactSheet(const std::vector<Canvas>& thumbs) {
    // Pictures left empty belong to jobs not run; the kept indices are printed as labels, so
    // labels match thumbs slots even when --only skips some.
    std::vector<std::size_t> shown;  // rows drawn in this run
    for (std::size_t i = 0; i < thumbs.size(); ++i)
        if (thumbs[i].width() > 0) shown.push_back(i);
    // Columns are capped by the setting and by the count; with nothing shown the sheet is one
    // cell. Thirteen pictures in 8 columns give 2 rows.
    const int cols = std::max(1, std::min(kSheetCols, int(shown.size())));
    const int rows = std::max(1, int((shown.size() + std::size_t(cols) - 1) / std::size_t(cols)));
    Canvas sheet(cols * kSheetCell, rows * kSheetCell);
    for (int y = 0; y < sheet.height(); ++y)
        for (int x = 0; x < sheet.width(); ++x) {
            // A quiet checkerboard: transparency shows, thin dark lines stay visible.
            const bool dark = ((x / 16) + (y / 16)) % 2 == 0;
            sheet.blend(x, y, dark ? hex(0x5d636b) : hex(0x6a7078), 1);
        }
    for (std::size_t n = 0; n < shown.size(); ++n) {
        const int cx = int(n % std::size_t(cols)) * kSheetCell, cy = int(n / std::size_t(cols)) * kSheetCell;
        const Canvas& t = thumbs[shown[n]];
        // Centres the thumbnail in its cell.
        const int ox = cx + (kSheetCell - t.width()) / 2, oy = cy + (kSheetCell - t.height()) / 2;
        for (int y = 0; y < t.height(); ++y)
            for (int x = 0; x < t.width(); ++x) {
                const float* p = t.at(x, y);
                float* q = sheet.at(ox + x, oy + y);
                // Source-over for premultiplied RGBA: result is source plus destination times one
                // minus source alpha.
                for (int k = 0; k < 4; ++k) q[k] = p[k] + q[k] * (1 - p[3]);
            }
        // Dark plate behind the label in the cell's top-left corner.
        rect(sheet, float(cx + 2), float(cy + 2), float(cx + 34), float(cy + 18), 1, hex(0x000000, 0.6f));
        drawNumber(sheet, cx + 5, cy + 5, int(shown[n]), 2);
    }
    return sheet;
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: quil_assetgen --out DIR --ffmpeg PATH [--copy FILE]... [--contact-sheet FILE] "
                 "[--only NAME,...] [--jobs N]\n");
    // Exit status 2 marks a command-line error, distinct from the 1 used for generation failures.
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string out, ffmpeg, sheetPath, only;
    std::vector<std::string> copies;
    int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    // Arguments are consumed strictly in pairs, so a flag without a value or an unknown flag ends
    // in usage; non-numeric counts read as 0 and are clamped to the minimums.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) usage();
        const std::string v = argv[++i];
        if (a == "--out") out = v;
        else if (a == "--ffmpeg") ffmpeg = v;
        else if (a == "--copy") copies.push_back(v);
        else if (a == "--contact-sheet") sheetPath = v;
        else if (a == "--only") only = "," + v + ",";
        else if (a == "--sheet-cell") kSheetCell = std::max(64, std::atoi(v.c_str()));
        else if (a == "--sheet-columns") kSheetCols = std::max(1, std::atoi(v.c_str()));
        else if (a == "--jobs") threads = std::max(1, std::atoi(v.c_str()));
        else usage();
    }
    if (out.empty() || ffmpeg.empty()) usage();
    // Leftovers of an interrupted run (temporary names) never reach the bundle.
    std::error_code ec;
    // The error_code overloads keep a missing output directory or a failed removal from throwing;
    // the loop then does nothing.
    for (const auto& entry : std::filesystem::directory_iterator(out, ec))
        if (entry.path().extension() == ".part") std::filesystem::remove(entry.path(), ec);
    // A dead encoder must surface as a write error, not kill the generator.
    signal(SIGPIPE, SIG_IGN);
    const auto start = std::chrono::steady_clock::now();

    std::map<std::string, StillArt> stills;
    // Map assignment means a later list wins when two share a file name.
    for (auto list : {botanicalArt(), urbanArt(), architecturalArt()})
        for (const StillArt& s : list) stills[s.file] = s;
    std::map<std::string, MovieArt> movies;
    for (const MovieArt& m : movieArt()) movies[m.file] = m;

    const auto wanted = [&](const std::string& file) { return only.empty() || only.find("," + file + ",") != std::string::npos; };
    // Contact-sheet pictures: the catalogue rows, then the glass thumbnails and the logo.
    std::vector<Canvas> thumbs(quil::catalog.size() + 10);
    std::vector<Job> jobs;
    for (std::size_t row = 0; row < quil::catalog.size(); ++row) {
        const quil::CatalogEntry& e = quil::catalog[row];
        const std::string file = e.file;
        const int pw = e.layout == quil::kLayoutPortrait ? 1080 : 1920;
        const int ph = e.layout == quil::kLayoutPortrait ? 1920 : 1080;
        if (quil::isVideo(file)) {
            const auto it = movies.find(file);
            // A missing drawing is fatal even for files excluded by --only, since the check comes
            // before wanted.
            if (it == movies.end()) {
                std::fprintf(stderr, "quil_assetgen: no drawing for %s\n", file.c_str());
                return 1;
            }
            // Copied so the job closure holds its own drawing after the loop moves on.
            const MovieArt art = it->second;
            if (!wanted(file)) continue;
            // Movies at 0.4 of the plate size (768 x 432 or 432 x 768) keep the
            // alpha movies near 5 MB each and decoding light.
            const MovieSpec spec{pw * 2 / 5, ph * 2 / 5, art.frames};
            jobs.push_back({file, 40.0 * art.frames / 96, [=] {
                                writeMovie(ffmpeg, out + "/" + file, spec, [&](int i, Canvas& c) {
                                    // Frame i gets phase i/frames, which stays below 1, so the
                                    // last frame leads back into frame 0 without repeating it.
                                    art.draw(c, float(i) / float(art.frames));
                                });
                                Canvas poster(spec.width, spec.height);
                                art.draw(poster, art.posterPhase);
                                writePng(quil::posterPath(out + "/" + file), poster);
                                return thumbnail(poster);
                            }});
        } else {
            const auto it = stills.find(file);
            if (it == stills.end()) {
                std::fprintf(stderr, "quil_assetgen: no drawing for %s\n", file.c_str());
                return 1;
            }
            const StillArt art = it->second;
            if (!wanted(file)) continue;
            // Cutout rows keep the drawing's own size; others use the plate size.
            const int w = e.layout == quil::kLayoutCutout ? art.width : pw;
            const int h = e.layout == quil::kLayoutCutout ? art.height : ph;
            jobs.push_back({file, 1.0, [=] {
                                Canvas c(w, h);
                                art.draw(c);
                                writePng(out + "/" + file, c);
                                return thumbnail(c);
                            }});
        }
        // Wraps the job so its thumbnail lands in this row's slot; the old function is moved into
        // the capture first because run is being replaced. Each job writes a different element, so
        // no lock is needed.
        jobs.back().run = [run = jobs.back().run, row, &thumbs] {
            thumbs[row] = run();
            return Canvas();
        };
    }
    for (int kind = 1; kind <= 9; ++kind) {
        const std::string file = glassThumbnailFile(kind);
        if (!wanted(file)) continue;
        jobs.push_back({file, 0.2, [=, &thumbs] {
                            Canvas c(256, 256);
                            drawGlassThumbnail(c, kind);
                            writePng(out + "/" + file, c);
                            // Kinds 1 to 9 fill the nine slots right after the catalogue rows.
                            thumbs[quil::catalog.size() + std::size_t(kind) - 1] = thumbnail(c);
                            return Canvas();
                        }});
    }
    if (wanted(kLogoFile))
        jobs.push_back({kLogoFile, 0.2, [=, &thumbs] {
                            Canvas c(560, 128);
                            drawLogo(c);
                            writePng(out + "/" + kLogoFile, c);
                            thumbs[quil::catalog.size() + 9] = thumbnail(c);
                            return Canvas();
                        }});
    for (const std::string& from : copies) {
        // Without a '/', find_last_of gives npos and adding 1 wraps to 0, keeping the whole
        // string.
        const std::string name = from.substr(from.find_last_of('/') + 1);
        if (wanted(name))
            jobs.push_back({name, 0.1, [=] {
                                copyFile(from, out + "/" + name);
                                return Canvas();
                            }});
    }

    // Largest first so long movies start early and short jobs fill the end; stable_sort keeps
    // catalogue order among equal costs.
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.cost > b.cost; });
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex logMutex;
    auto worker = [&] {
        // The atomic increment hands each index to exactly one worker; after a failure, workers
        // take no new jobs but running ones finish.
        for (std::size_t i; !failed && (i = next++) < jobs.size();) {
            try {
                jobs[i].run();
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> lock(logMutex);
                std::fprintf(stderr, "quil_assetgen: %s: %s\n", jobs[i].name.c_str(), e.what());
                failed = true;
            }
        }
    };
    std::vector<std::thread> pool;
    // No more threads than jobs; with no jobs none start.
    for (int i = 0; i < std::min<int>(threads, int(jobs.size())); ++i) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
    // A failure also skips the contact sheet.
    if (failed) return 1;

    if (!sheetPath.empty()) {
        try {
            writePng(sheetPath, contactSheet(thumbs));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quil_assetgen: %s\n", e.what());
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The count includes copies and every other scheduled job.
    std::printf("quil_assetgen: %zu files in %.1f s on %d threads\n", jobs.size(), seconds, threads);
    return 0;
}
