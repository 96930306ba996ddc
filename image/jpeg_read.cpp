// JPEG stills through libjpeg-turbo: grey, YCbCr/RGB, CMYK and YCCK (Adobe
// applications store CMYK inverted); an APP2 ICC profile describes the colour,
// APP1 EXIF the orientation.
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "image/bitmap_builder.h"
#include "image/still_readers.h"

namespace quil {
namespace {

struct JpegErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }

// Warnings that mean pixels are missing or garbled (a truncated or damaged
// file) end the decode; the rest (stray bytes between markers, odd but
// harmless headers) are ignored as other viewers do.
void jpegMessage(j_common_ptr cinfo, int level) {
    if (level != -1) return;
    switch (cinfo->err->msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
            jpegErrorExit(cinfo);
        default:
            break;
    }
}

void jpegSilent(j_common_ptr) {}

// Each scan of a progressive file is one more pass over the blocks of its
// components, and a scan can be a few bytes long, so a small file of thousands
// of scans would stall the decode for minutes (about 14 ms a scan at 20
// megapixels). Encoders write far fewer: the standard progression has 10 scans
// (6 for grey), optimised scripts some tens. Past this many the file is taken
// as hostile, which bounds the extra work to about a second and a half at the
// largest asset size.
constexpr int kMaxScans = 100;

// libjpeg calls this between chunks of input while it reads the scans.
void jpegScanLimit(j_common_ptr cinfo) {
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) jpegErrorExit(cinfo);
}

// libjpeg reports errors by a longjmp back to the setjmp of the call that started
// it; each call that can fail runs in one of these functions, which own nothing
// with a destructor. Each returns false on an error.

bool jpegReadHeader(j_decompress_ptr cinfo) {
    if (setjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump)) return false;
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xffff);
    return jpeg_read_header(cinfo, TRUE) == JPEG_HEADER_OK;
}

// The embedded ICC profile (malloc'ed by libjpeg, freed by the caller), if any.
bool jpegReadIcc(j_decompress_ptr cinfo, JOCTET** data, unsigned* size) {
    if (setjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump)) return false;
    if (!jpeg_read_icc_profile(cinfo, data, size)) {
        *data = nullptr;
        *size = 0;
    }
    return true;
}

bool jpegStart(j_decompress_ptr cinfo, J_COLOR_SPACE out) {
    if (setjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump)) return false;
    cinfo->out_color_space = out;
    jpeg_start_decompress(cinfo);
    return true;
}

bool jpegReadRow(j_decompress_ptr cinfo, JSAMPROW row) {
    if (setjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump)) return false;
    return jpeg_read_scanlines(cinfo, &row, 1) == 1;
}

struct JpegHandle {
    jpeg_decompress_struct cinfo{};
    JpegErrors errors{};
    jpeg_progress_mgr progress{};
    bool created = false;
    ~JpegHandle() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// Sets up the decompressor; returns false if libjpeg fails (out of memory).
bool jpegCreate(JpegHandle* h, std::FILE* file) {
    h->cinfo.err = jpeg_std_error(&h->errors.pub);
    h->errors.pub.error_exit = jpegErrorExit;
    h->errors.pub.emit_message = jpegMessage;
    h->errors.pub.output_message = jpegSilent;
    h->progress.progress_monitor = jpegScanLimit;
    if (setjmp(h->errors.jump)) return false;
    jpeg_create_decompress(&h->cinfo);
    h->created = true;
    h->cinfo.progress = &h->progress;
    jpeg_stdio_src(&h->cinfo, file);
    return true;
}

[[noreturn]] void undecodable() { throw std::runtime_error("Cannot decode foreground image."); }

}  // namespace

Bitmap readJpeg(std::FILE* file) {
    JpegHandle h;
    if (!jpegCreate(&h, file)) throw std::runtime_error("Cannot allocate image decoder.");
    j_decompress_ptr cinfo = &h.cinfo;
    if (!jpegReadHeader(cinfo)) undecodable();
    checkAssetSize(cinfo->image_width, cinfo->image_height);

    SampleFormat format;
    J_COLOR_SPACE out = JCS_RGB;
    switch (cinfo->jpeg_color_space) {
        case JCS_GRAYSCALE: out = JCS_GRAYSCALE; format.layout = SampleLayout::gray; break;
        case JCS_CMYK:
        case JCS_YCCK:
            out = JCS_CMYK;
            format.layout = cinfo->saw_Adobe_marker ? SampleLayout::invertedCmyk : SampleLayout::cmyk;
            break;
        default: out = JCS_RGB; format.layout = SampleLayout::rgb; break;
    }
    JOCTET* icc = nullptr;
    unsigned iccSize = 0;
    if (!jpegReadIcc(cinfo, &icc, &iccSize)) undecodable();
    if (icc) {
        format.icc.assign(icc, icc + iccSize);
        std::free(icc);
    }
    int orientation = 1;
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && m->data[0] == 'E' && m->data[1] == 'x') {
            orientation = exifOrientation(m->data, m->data_length);
            break;
        }
    }

    if (!jpegStart(cinfo, out)) undecodable();
    const int width = int(cinfo->output_width), height = int(cinfo->output_height);
    const int channels = format.layout == SampleLayout::gray ? 1 : format.layout == SampleLayout::rgb ? 3 : 4;
    if (cinfo->output_components != channels || width != int(cinfo->image_width) || height != int(cinfo->image_height))
        undecodable();
    BitmapBuilder builder(width, height, format);
    std::vector<JSAMPLE> row(std::size_t(width) * std::size_t(cinfo->output_components));
    for (int y = 0; y < height; ++y) {
        if (!jpegReadRow(cinfo, row.data())) undecodable();
        builder.putRow(y, row.data());
    }
    // Not finishing the decompressor: the pixels are complete, and anything after
    // them (a damaged tail) changes nothing that is shown.
    Bitmap bitmap = builder.take();
    bitmap.orientation = orientation;
    return bitmap;
}

}  // namespace quil
