/*
 * Decodes JPEG and PNG content into 8-bit RGB rows handed one at a time to a RowSink, scales them
 * with an exact integer area average, and encodes RGB images as JPEG. decode_rows picks the
 * decoder from the leading bytes. Each decoder reads a span first and then, when one is given, a
 * ByteSource for the rest. It runs its library inside a setjmp frame that owns no destructible
 * objects and reports failure as a return code that its caller turns into text. ScalingSink feeds
 * every row into an AreaScaler, which keeps column sums per output row and reduces them across
 * once that row is fully covered, while encoding writes into a growing vector through its own
 * libjpeg destination.
 */
#include "quality/image.hpp"

#include <algorithm>
#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <png.h>

namespace corvanta {

namespace {

// Formats a size as width, a literal x, then height, e.g. 4000 and 3000 give 4000x3000.
std::string size_text(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Text of a refusal made from header dimensions, before any pixel memory is allocated.
std::string too_large_text(std::uint64_t width, std::uint64_t height) {
  return "The image is too large to decode (" + size_text(width, height) + " pixels)";
}

}  // namespace

// Checks the fixed leading signatures in turn, looking at no more than the first 12 bytes; input
// too short for a signature cannot match it, so an empty span is unknown.
ImageFormat sniff_image_format(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t png_sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::jpeg;
  if (b.size() >= 8 && std::memcmp(b.data(), png_sig, 8) == 0) return ImageFormat::png;
  // WebP needs both the container tag at offset 0 and the form tag at offset 8; it is recognised
  // only so that it can be refused by name.
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
    return ImageFormat::webp;
  }
  return ImageFormat::unknown;
}

ImageSize fit_within(ImageSize source, std::uint32_t box) {
  // A zero side returns the source unchanged, which also keeps the ratios below from dividing by
  // zero.
  if (source.width == 0 || source.height == 0) return source;
  // The smaller ratio makes the longer side equal the box. Example: 4000x3000 in a box of 512
  // gives r = min(0.128, 0.1707) = 0.128, so 512x384.
  const double r = std::min(static_cast<double>(box) / source.width, static_cast<double>(box) / source.height);
  const auto side = [r](std::uint32_t v) {
    // Rounding can reach 0 for a very thin image: 10000x10 in a box of 100 has r = 0.01 and a
    // height of 0.1, which is raised to 1.
    const double scaled = std::round(static_cast<double>(v) * r);
    return scaled < 1.0 ? std::uint32_t{1} : static_cast<std::uint32_t>(scaled);
  };
  return {side(source.width), side(source.height)};
}

// ---------------------------------------------------------------------------
// Area-averaging scaler. Coordinates are scaled so that every boundary is an
// integer: a source pixel i spans [i * target, (i + 1) * target) and an output
// pixel x spans [x * source, (x + 1) * source) along each axis.

AreaScaler::AreaScaler(ImageSize source, ImageSize target) : source_(source), target_(target) {
  // With equal sizes no taps or sums are set up; push_row then copies rows straight into the
  // output.
  identity_ = source == target;
  out_.width = target.width;
  out_.height = target.height;
  // The output buffer is sized once here and filled row by row; take moves it out.
  out_.pixels.resize(static_cast<std::size_t>(target.width) * target.height * 3);
  if (identity_) return;
  const std::uint64_t sw = source.width;
  const std::uint64_t dw = target.width;
  // One tap per output column records which source columns it covers and their weights, in units
  // where a source pixel is dw wide. Example, 5 columns to 2: output 0 spans [0,5), first 0 weight
  // 2, inner column 1 weight 2, last 2 weight 1; output 1 spans [5,10), first 2 weight 1, inner 3
  // weight 2, last 4 weight 2. Each output column's weights add up to sw = 5.
  taps_.resize(target.width);
  for (std::uint64_t x = 0; x < dw; ++x) {
    const std::uint64_t lo = x * sw;
    const std::uint64_t hi = (x + 1) * sw;  // exclusive
    Tap& t = taps_[x];
    t.first = static_cast<std::uint32_t>(lo / dw);
    t.last = static_cast<std::uint32_t>((hi - 1) / dw);
    // An output pixel inside a single source pixel (enlargement) takes the whole output span sw as
    // its only weight, e.g. 2 columns to 5 gives output 0 first = last = 0 with weight 2.
    if (t.first == t.last) {
      t.first_weight = sw;
    } else {
      t.first_weight = (static_cast<std::uint64_t>(t.first) + 1) * dw - lo;
      t.last_weight = hi - static_cast<std::uint64_t>(t.last) * dw;
    }
  }
  // Every column sum of one output row is at most 255 times the source
  // height (the output row's height in these units).
  const std::size_t n = static_cast<std::size_t>(source.width) * 3;
  // The vertical weights of one output row add up to the source height, so 255 times it bounds
  // every column sum.
  if (255 * static_cast<std::uint64_t>(source.height) <= UINT32_MAX) {
    narrow_columns_.assign(n, 0);
  } else {
    wide_columns_.assign(n, 0);
  }
  // Unweighted sums of the source rows covered whole, kept in 16 bits and folded before they could
  // overflow.
  whole_rows_.assign(n, 0);
}

namespace {

// In blocks of a fixed size, which the compiler turns into vector adds.
void add_bytes(std::uint16_t* __restrict sums, const std::uint8_t* __restrict bytes, std::size_t n) {
  // Adds one row of bytes into 16-bit sums; push_row limits how many rows are added between folds,
  // so no sum passes 65535.
  std::size_t k = 0;
  for (; k + 32 <= n; k += 32) {
    for (std::size_t j = 0; j < 32; ++j) sums[k + j] += bytes[k + j];
  }
  for (; k < n; ++k) sums[k] += bytes[k];
}

// Adds a source row times its vertical weight, its overlap with the output row, into the column
// sums.
template <class Sum>
void add_weighted(Sum* __restrict sums, const std::uint8_t* __restrict bytes, std::size_t n, std::uint64_t weight) {
  const auto w = static_cast<Sum>(weight);
  for (std::size_t k = 0; k < n; ++k) sums[k] += w * bytes[k];
}

// Adds the whole-row sums times the full height of one source row (the target height dh) into the
// column sums, then clears them for the next batch.
template <class Sum>
void fold(Sum* __restrict sums, std::uint16_t* __restrict whole, std::size_t n, std::uint64_t weight) {
  const auto w = static_cast<Sum>(weight);
  for (std::size_t k = 0; k < n; ++k) {
    sums[k] += w * whole[k];
    whole[k] = 0;
  }
}

}  // namespace

// Turns the column sums of the finished output row into pixels at row rows_out_: per tap and
// channel, the first and last source columns are weighted by their partial shares and inner ones
// by the full width dw, then the total is divided by the area sw*sh. The sums are cleared
// afterwards for the next output row.
template <class Sum>
void AreaScaler::reduce_across(std::vector<Sum>& columns) {
  const std::uint64_t dw = target_.width;
  const std::uint64_t total = static_cast<std::uint64_t>(source_.width) * source_.height;
  // Adding half before the integer division rounds to nearest, e.g. with total 10 a sum of 25
  // gives 3 and 24 gives 2.
  const std::uint64_t half = total / 2;
  std::uint8_t* out = out_.pixels.data() + static_cast<std::size_t>(rows_out_) * target_.width * 3;
  const Sum* col = columns.data();
  for (std::size_t x = 0; x < taps_.size(); ++x) {
    const Tap& t = taps_[x];
    for (std::size_t c = 0; c < 3; ++c) {
      std::uint64_t s = t.first_weight * col[static_cast<std::size_t>(t.first) * 3 + c];
      if (t.last != t.first) {
        std::uint64_t inner = 0;
        for (std::uint32_t i = t.first + 1; i < t.last; ++i) inner += col[static_cast<std::size_t>(i) * 3 + c];
        s += dw * inner + t.last_weight * col[static_cast<std::size_t>(t.last) * 3 + c];
      }
      out[x * 3 + c] = static_cast<std::uint8_t>((s + half) / total);
    }
  }
  std::fill(columns.begin(), columns.end(), 0);
}

// The sums are exact integers, so adding down the columns first and across
// them once per output row gives the same totals as the other way round.
void AreaScaler::push_row(const std::uint8_t* rgb) {
  // Rows past the source height are ignored, leaving the output and the counters as they were.
  if (rows_in_ >= source_.height) return;
  // Identity copies each row to its own place; rows_out_ follows rows_in_ so both counters agree.
  if (identity_) {
    const std::size_t stride = static_cast<std::size_t>(source_.width) * 3;
    std::memcpy(out_.pixels.data() + static_cast<std::size_t>(rows_in_) * stride, rgb, stride);
    ++rows_in_;
    rows_out_ = rows_in_;
    return;
  }
  const std::uint64_t sh = source_.height;
  const std::uint64_t dh = target_.height;
  const std::uint64_t y = rows_in_;
  // Source row y spans [y*dh, (y+1)*dh) and output row r spans [r*sh, (r+1)*sh); the loop visits
  // each output row overlapping this source row. Example, 5 rows to 2: source row 2 spans [4,6);
  // output 0 spans [0,5), overlap 1, ends inside, so it is emitted; output 1 spans [5,10), overlap
  // 1, goes on past 6, so it waits for later rows.
  const std::uint64_t row_lo = y * dh;
  const std::uint64_t row_hi = (y + 1) * dh;
  while (rows_out_ < target_.height) {
    const std::uint64_t r = rows_out_;
    const std::uint64_t out_lo = r * sh;
    const std::uint64_t out_hi = (r + 1) * sh;
    // An output row starting at or after the end of this source row takes nothing from it.
    if (out_lo >= row_hi) break;
    const std::uint64_t w = std::min(out_hi, row_hi) - std::max(out_lo, row_lo);
    // An overlap equal to dh means the source row lies wholly inside the output row, so its weight
    // is known and it can be summed unweighted in 16 bits.
    if (w == dh) {
      // Covered whole: 257 such rows of 255 still fit 16 bits.
      if (whole_row_count_ == 257) fold_whole_rows();
      add_bytes(whole_rows_.data(), rgb, whole_rows_.size());
      ++whole_row_count_;
    } else {
      add_row(rgb, w);
    }
    // An output row reaching past this source row still needs the rows below it; one ending at or
    // before its end is complete, is emitted, and the loop moves on to the next output row.
    if (out_hi > row_hi) break;
    emit_row();
  }
  ++rows_in_;
}

// Uses whichever column array the constructor allocated; it allocates only one of the two.
void AreaScaler::add_row(const std::uint8_t* rgb, std::uint64_t weight) {
  if (!narrow_columns_.empty()) {
    add_weighted(narrow_columns_.data(), rgb, narrow_columns_.size(), weight);
  } else {
    add_weighted(wide_columns_.data(), rgb, wide_columns_.size(), weight);
  }
}

// Folds the pending whole rows with weight dh and resets their count; called before the 16-bit
// sums could overflow and before each output row is reduced.
void AreaScaler::fold_whole_rows() {
  const std::uint64_t dh = target_.height;
  if (!narrow_columns_.empty()) {
    fold(narrow_columns_.data(), whole_rows_.data(), whole_rows_.size(), dh);
  } else {
    fold(wide_columns_.data(), whole_rows_.data(), whole_rows_.size(), dh);
  }
  whole_row_count_ = 0;
}

void AreaScaler::emit_row() {
  // Pending whole rows are folded first, or their share would be missing from this row and spill
  // into the next one.
  if (whole_row_count_ > 0) fold_whole_rows();
  if (!narrow_columns_.empty()) {
    reduce_across(narrow_columns_);
  } else {
    reduce_across(wide_columns_);
  }
  ++rows_out_;
}

// ---------------------------------------------------------------------------
// JPEG decoding through the libjpeg API. Errors leave libjpeg by longjmp back
// to the frame that called setjmp; that frame owns no object with a
// destructor, so nothing is skipped.

namespace {

struct JpegError {
  // pub must stay the first member: libjpeg holds only a pointer to it, and the handlers cast that
  // pointer back to the whole struct.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  // Formatted text of the error that ended decoding or encoding, read by the caller once the jump
  // has returned.
  char message[JMSG_LENGTH_MAX];
  // The data ran out before an end marker; the text of that warning.
  bool ran_out = false;
  char ran_out_message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's error exit: formats the message, then jumps back to the setjmp in the body
// function, which destroys the libjpeg object and returns 1.
[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Handles libjpeg warnings (level -1) and drops trace levels; counting warnings keeps what
// libjpeg's own handler does.
void jpeg_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  const int code = cinfo->err->msg_code;
  // Entropy-coded data that ends before the pixels it codes is a failure,
  // never an image with grey filler.
  if (code == JWRN_HIT_MARKER) jpeg_fail(cinfo);
  // The source running dry is not a failure by itself: the decoder reads
  // ahead, so a file that lacks only its end marker gets here after its last
  // coded bit. Whether image data was missing is judged once every row has
  // been read (jpeg_whole_without_end).
  if (code == JWRN_JPEG_EOF && !err->ran_out) {
    // Only the first end-of-data warning is recorded; the stream source warns again on each later
    // fill at the end.
    err->ran_out = true;
    (*cinfo->err->format_message)(cinfo, err->ran_out_message);
    // Arithmetic-coded data is never judged whole without its end marker:
    // stop now rather than decode the rest of the image from zeros.
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->arith_code) jpeg_fail(cinfo);
  }
  cinfo->err->num_warnings++;
}

// Errors leave the decoders by longjmp, so reads go through this helper,
// which leaves nothing with a destructor on the stack: the bytes read, or
// `read_failed` with the source's text in `failure`.
constexpr std::size_t read_failed = static_cast<std::size_t>(-1);

// Turns the expected result into a plain count, so the callbacks hold no expected object when they
// go on to raise a library error; on failure the text is moved into the caller's string.
std::size_t read_from(ByteSource& source, std::uint8_t* buffer, std::size_t size, std::string& failure) {
  auto got = source.read(buffer, size);
  if (got) return *got;
  failure = std::move(got.error());
  return read_failed;
}

// Feeds libjpeg the bytes in hand, then what the byte source reads. The end
// of the data is told to libjpeg exactly as its own memory source does: an
// end-of-data warning and an inserted end marker.
struct JpegStreamSource {
  // Size of each read from the byte source into buffer.
  static constexpr std::size_t chunk = 16 * 1024;
  jpeg_source_mgr pub;
  // Bytes the caller already holds, handed to libjpeg first without copying.
  std::span<const std::uint8_t> head;
  bool head_given = false;
  ByteSource* rest = nullptr;
  std::string failure;  // the byte source's text when it failed
  // Holds the last chunk read; libjpeg reads from it until the next fill.
  std::uint8_t buffer[chunk];
};

// Nothing to prepare or release: the source's state lives in the struct owned by decode_jpeg.
void stream_init(j_decompress_ptr) {}
void stream_term(j_decompress_ptr) {}

// The first call hands over the head span; later calls read up to one chunk. A read failure raises
// JERR_FILE_READ, and decode_jpeg then reports the source's own text instead. At the end of data
// it warns and supplies a two-byte end marker, so libjpeg can finish with what it has.
boolean stream_fill(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegStreamSource*>(cinfo->src);
  if (!src->head_given) {
    src->head_given = true;
    // An empty head falls straight through to the byte source.
    if (!src->head.empty()) {
      src->pub.next_input_byte = src->head.data();
      src->pub.bytes_in_buffer = src->head.size();
      return TRUE;
    }
  }
  const std::size_t got = read_from(*src->rest, src->buffer, JpegStreamSource::chunk, src->failure);
  if (got == read_failed) ERREXIT(cinfo, JERR_FILE_READ);
  if (got > 0) {
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = got;
    return TRUE;
  }
  WARNMS(cinfo, JWRN_JPEG_EOF);
  src->buffer[0] = 0xFF;
  src->buffer[1] = JPEG_EOI;
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = 2;
  return TRUE;
}

void stream_skip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  auto left = static_cast<std::size_t>(count);
  // Every fill leaves at least one byte in the buffer, so each pass shrinks left and the loop ends
  // even past the end of the data.
  while (left > src->bytes_in_buffer) {
    left -= src->bytes_in_buffer;
    (*src->fill_input_buffer)(cinfo);
  }
  src->next_input_byte += left;
  src->bytes_in_buffer -= left;
}

// Called after the last row when the data ended without an end marker: true
// when no image data can have been missing. Within a Huffman-coded scan a
// missing bit fails at once (JWRN_HIT_MARKER), so a single scan read to its
// last row is whole. A progressive image is whole when every coefficient of
// every component was refined down to its last bit. Arithmetic-coded data
// pads silently with zeros and a sequential image in several scans may lack
// whole scans, so neither can be shown whole and both count as cut.
bool jpeg_whole_without_end(const jpeg_decompress_struct* cinfo) {
  if (cinfo->arith_code) return false;
  if (cinfo->progressive_mode) {
    // Without the coefficient-bit table the image cannot be shown whole.
    if (cinfo->coef_bits == nullptr) return false;
    for (int c = 0; c < cinfo->num_components; ++c) {
      for (int k = 0; k < DCTSIZE2; ++k) {
        // Any entry other than 0 means that coefficient of that component was not refined to its
        // last bit.
        if (cinfo->coef_bits[c][k] != 0) return false;
      }
    }
    return true;
  }
  return !jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(cinfo));
}

struct JpegDecodeState {
  // Used only between jpeg_create_decompress and jpeg_destroy_decompress, which every path out of
  // jpeg_decode_body calls.
  jpeg_decompress_struct cinfo;
  JpegError err;
  std::span<const std::uint8_t> bytes;
  JpegStreamSource* stream = nullptr;  // reads on after `bytes` when set
  RowSink* sink = nullptr;
  const DecodeOptions* options = nullptr;
  std::string refusal;  // set when the size check or the sink refuses
};

// 0 on success, 1 on a libjpeg error (message in err), 2 on a refusal.
int jpeg_decode_body(JpegDecodeState* st) {
  // All libjpeg calls run under this one setjmp; every return, the jump included, destroys the
  // decompressor, which also frees the image-pool row buffers.
  jpeg_decompress_struct* cinfo = &st->cinfo;
  if (setjmp(st->err.jump)) {
    jpeg_destroy_decompress(cinfo);
    return 1;
  }
  jpeg_create_decompress(cinfo);
  // Caps libjpeg's own working memory at the same limit used by the header size check.
  cinfo->mem->max_memory_to_use = static_cast<long>(decode_memory_limit);
  if (st->stream != nullptr) {
    JpegStreamSource* src = st->stream;
    src->head = st->bytes;
    src->pub.init_source = stream_init;
    src->pub.fill_input_buffer = stream_fill;
    src->pub.skip_input_data = stream_skip;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = stream_term;
    src->pub.next_input_byte = nullptr;
    src->pub.bytes_in_buffer = 0;
    cinfo->src = &src->pub;
  } else {
    // Without a byte source, libjpeg's memory source reads the span alone.
    jpeg_mem_src(cinfo, st->bytes.data(), static_cast<unsigned long>(st->bytes.size()));
  }
  jpeg_read_header(cinfo, TRUE);

  const std::uint64_t width = cinfo->image_width;
  const std::uint64_t height = cinfo->image_height;
  const std::uint64_t components = static_cast<std::uint64_t>(cinfo->num_components);
  // Refused from the header before decoding starts; e.g. 20000x20000 with 3 components is 1.2e9
  // bytes, above the 512 MiB limit.
  if (width * height * components > decode_memory_limit) {
    st->refusal = too_large_text(width, height);
    jpeg_destroy_decompress(cinfo);
    return 2;
  }

  // YCCK data is asked for as CMYK; both are turned into RGB below.
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  if (st->options->fast) cinfo->do_fancy_upsampling = FALSE;
  if (st->options->fit_box != 0) {
    const ImageSize want =
        fit_within({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}, st->options->fit_box);
    // Tries scales 1/8 up to 8/8 and keeps the first whose output covers the fitted size; if none
    // does earlier, the loop ends at 8/8, full size. Example: 4000x3000 with box 512 wants
    // 512x384; 1/8 gives 500x375, too small; 2/8 gives 1000x750, which is used.
    for (unsigned m = 1; m <= 8; ++m) {
      cinfo->scale_num = m;
      cinfo->scale_denom = 8;
      jpeg_calc_output_dimensions(cinfo);
      if (cinfo->output_width >= want.width && cinfo->output_height >= want.height) break;
    }
  }
  jpeg_start_decompress(cinfo);
  // An image in several scans has been read whole by now: when its data ran
  // out before the image was complete, fail before any row is produced.
  if (st->err.ran_out && jpeg_has_multiple_scans(cinfo) && !jpeg_whole_without_end(cinfo)) {
    std::memcpy(st->err.message, st->err.ran_out_message, sizeof st->err.message);
    jpeg_destroy_decompress(cinfo);
    return 1;
  }
  const ImageSize original{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  const ImageSize decoded{cinfo->output_width, cinfo->output_height};
  // The sink learns both the header size and the DCT-scaled size of the rows to come; its refusal
  // ends the decode with code 2.
  if (auto ok = st->sink->begin(original, decoded); !ok) {
    st->refusal = ok.error();
    jpeg_destroy_decompress(cinfo);
    return 2;
  }
  const JDIMENSION out_w = cinfo->output_width;
  const int comps = cinfo->output_components;
  // Buffers come from libjpeg's image pool, freed by jpeg_destroy_decompress, so nothing here
  // needs a destructor across a longjmp.
  JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                               out_w * static_cast<JDIMENSION>(comps), 1);
  JSAMPARRAY rgb = row;
  // CMYK rows carry four components, so a separate row of three bytes per pixel receives the
  // converted pixels.
  if (cmyk) {
    rgb = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, out_w * 3, 1);
  }
  // Adobe writes CMYK inverted (0 = full ink); others store plain ink values.
  const bool inverted = cinfo->saw_Adobe_marker;
  while (cinfo->output_scanline < cinfo->output_height) {
    jpeg_read_scanlines(cinfo, row, 1);
    if (cmyk) {
      const JSAMPLE* in = row[0];
      JSAMPLE* out = rgb[0];
      for (JDIMENSION x = 0; x < out_w; ++x, in += 4, out += 3) {
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];
        // Non-inverted values are flipped so that 255 means no ink in both cases.
        if (!inverted) {
          c = 255 - c;
          m = 255 - m;
          y = 255 - y;
          k = 255 - k;
        }
        // Each channel is its complement times the black complement over 255, rounded: c = 128
        // with k = 255 gives (32640 + 127) / 255 = 128; k = 0 gives 0 in every channel.
        out[0] = static_cast<JSAMPLE>((c * k + 127) / 255);
        out[1] = static_cast<JSAMPLE>((m * k + 127) / 255);
        out[2] = static_cast<JSAMPLE>((y * k + 127) / 255);
      }
    }
    // The same buffer is reused for the next row, so the sink must copy what it keeps.
    st->sink->row(rgb[0]);
  }
  // Single-scan images can only be judged here, after every row, because their data is read as
  // rows are produced.
  if (st->err.ran_out && !jpeg_whole_without_end(cinfo)) {
    std::memcpy(st->err.message, st->err.ran_out_message, sizeof st->err.message);
    jpeg_destroy_decompress(cinfo);
    return 1;
  }
  // Every pixel has been read; a missing end marker after them is harmless.
  jpeg_destroy_decompress(cinfo);
  return 0;
}

std::expected<void, std::string> decode_jpeg(std::span<const std::uint8_t> bytes, ByteSource* rest, RowSink& sink,
                                             const DecodeOptions& options) {
  // Value-initialised, so the libjpeg structs start zeroed before jpeg_std_error fills in the
  // error manager.
  JpegDecodeState st{};
  // The stream source and its buffer are owned here, outside the setjmp frame, so a longjmp out of
  // libjpeg skips no destructor.
  std::unique_ptr<JpegStreamSource> stream;
  if (rest != nullptr) {
    stream = std::make_unique<JpegStreamSource>();
    stream->rest = rest;
    st.stream = stream.get();
  }
  st.bytes = bytes;
  st.sink = &sink;
  st.options = &options;
  st.cinfo.err = jpeg_std_error(&st.err.pub);
  // Errors jump back instead of exiting the process, and warnings are screened for truncated data.
  st.err.pub.error_exit = jpeg_fail;
  st.err.pub.emit_message = jpeg_message;
  st.err.message[0] = '\0';
  st.err.ran_out_message[0] = '\0';
  const int rc = jpeg_decode_body(&st);
  // A failed read also surfaces as a libjpeg error; the byte source's own text is preferred when
  // there is one.
  if (rc == 1 && stream && !stream->failure.empty()) {
    return std::unexpected("Could not read the JPEG image: " + stream->failure);
  }
  if (rc == 1) return std::unexpected("Could not decode the JPEG image: " + std::string(st.err.message));
  if (rc == 2) return std::unexpected(st.refusal);
  return {};
}

// ---------------------------------------------------------------------------
// PNG decoding through libpng's low-level API.

struct PngDecodeState {
  // Served first from pos onwards; rest then supplies the remainder.
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
  ByteSource* rest = nullptr;  // reads on after `bytes` when set
  RowSink* sink = nullptr;
  // Failure text from libpng or the byte source, set before each jump.
  std::string message;
  std::string refusal;
  std::vector<std::uint8_t> row;
  std::vector<std::uint8_t> rgb;
  std::vector<std::uint8_t> whole;  // interlaced images only
};

// libpng's error callback: keeps the text in the state and jumps to the setjmp in png_decode_body,
// which returns 1.
void png_fail(png_structp png, png_const_charp message) {
  auto* st = static_cast<PngDecodeState*>(png_get_error_ptr(png));
  st->message = message != nullptr ? message : "unknown error";
  png_longjmp(png, 1);
}

// Warnings are ignored; only errors end the decode.
void png_warn(png_structp, png_const_charp) {}

// Serves the request from the held bytes first, then reads the shortfall from rest until it is
// filled; libpng needs exactly length bytes, so running out raises an error.
void png_read_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* st = static_cast<PngDecodeState*>(png_get_io_ptr(png));
  const std::size_t in_hand = std::min<std::size_t>(st->bytes.size() - st->pos, length);
  std::memcpy(out, st->bytes.data() + st->pos, in_hand);
  st->pos += in_hand;
  std::size_t filled = in_hand;
  while (filled < length) {
    if (st->rest == nullptr) png_error(png, "the PNG data ends too early");
    const std::size_t got = read_from(*st->rest, out + filled, length - filled, st->message);
    if (got == read_failed) {
      st->message.insert(0, "the PNG data could not be read: ");
      // png_longjmp rather than png_error: png_error would pass through png_fail and replace the
      // source's text with its own.
      png_longjmp(png, 1);
    }
    if (got == 0) png_error(png, "the PNG data ends too early");
    filled += got;
  }
}

int png_decode_body(PngDecodeState* st, png_structp png, png_infop info) {
  // Any libpng error lands here with code 1; the png and info structs are destroyed by the caller,
  // outside this frame.
  if (setjmp(png_jmpbuf(png))) return 1;
  png_set_read_fn(png, st, png_read_memory);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &color, &interlace, nullptr, nullptr);
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // The channel count here serves only the size check; the real layout is read after the
  // transforms below.
  std::uint64_t channels = 0;
  switch (color) {
    case PNG_COLOR_TYPE_GRAY: channels = 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    case PNG_COLOR_TYPE_PALETTE: channels = has_trns ? 4 : 3; break;
    default: channels = 4; break;
  }
  const std::uint64_t sample_bytes = depth == 16 ? 2 : 1;
  // Example: 30000x30000 RGB at 8 bits is 2.7e9 bytes, refused before any row buffer is allocated.
  if (static_cast<std::uint64_t>(width) * height * channels * sample_bytes > decode_memory_limit) {
    st->refusal = too_large_text(width, height);
    return 2;
  }
  // Together these transforms bring each colour type to 8-bit samples with three or more channels:
  // palette to RGB, low-depth grey to 8 bits, 16 bits scaled down, alpha stripped, grey spread to
  // RGB.
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if ((color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) && depth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  if (depth == 16) png_set_scale_16(png);
  if ((color & PNG_COLOR_MASK_ALPHA) != 0) png_set_strip_alpha(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // With more than one pass, libpng delivers each row once per pass, so every row is read passes
  // times.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t rowbytes = png_get_rowbytes(png, info);
  const std::size_t out_channels = png_get_channels(png, info);
  // Any layout the transforms did not bring to packed 8-bit rows of at least three channels is
  // refused as a libpng error.
  if (png_get_bit_depth(png, info) != 8 || out_channels < 3 || rowbytes != out_channels * width) {
    png_error(png, "unsupported pixel layout");
  }
  const ImageSize size{width, height};
  // PNG has no reduced decode, so the original and decoded sizes are equal.
  if (auto ok = st->sink->begin(size, size); !ok) {
    st->refusal = ok.error();
    return 2;
  }
  st->rgb.resize(static_cast<std::size_t>(width) * 3);
  // Rows of exactly three channels go to the sink as they are; wider rows keep only the first
  // three bytes of each pixel, copied into st->rgb.
  const auto hand_on = [&](const std::uint8_t* in) {
    if (out_channels == 3) {
      st->sink->row(in);
      return;
    }
    for (std::size_t x = 0; x < width; ++x) std::memcpy(&st->rgb[x * 3], in + x * out_channels, 3);
    st->sink->row(st->rgb.data());
  };
  // Interlaced rows are complete only after the last pass, so the whole image is buffered and each
  // pass is read into the same rows before any row reaches the sink.
  if (passes > 1) {
    st->whole.assign(rowbytes * height, 0);
    for (int pass = 0; pass < passes; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, st->whole.data() + rowbytes * y, nullptr);
    }
    for (png_uint_32 y = 0; y < height; ++y) hand_on(st->whole.data() + rowbytes * y);
  } else {
    st->row.resize(rowbytes);
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, st->row.data(), nullptr);
      hand_on(st->row.data());
    }
  }
  return 0;
}

std::expected<void, std::string> decode_png(std::span<const std::uint8_t> bytes, ByteSource* rest, RowSink& sink) {
  PngDecodeState st;
  st.bytes = bytes;
  st.rest = rest;
  st.sink = &sink;
  // The state's address is the error pointer, so png_fail can store its text there.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, png_fail, png_warn);
  if (png == nullptr) return std::unexpected(std::string("Could not decode the PNG image: out of memory"));
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::unexpected(std::string("Could not decode the PNG image: out of memory"));
  }
  const int rc = png_decode_body(&st, png, info);
  // Runs on every path after the body returns, whether normally or through the jump.
  png_destroy_read_struct(&png, &info, nullptr);
  if (rc == 1) return std::unexpected("Could not decode the PNG image: " + st.message);
  if (rc == 2) return std::unexpected(st.refusal);
  return {};
}

// Scales rows as they arrive: begin builds an AreaScaler from the decoded size to the chosen
// target, and each row goes straight to it. It never refuses.
class ScalingSink final : public RowSink {
 public:
  explicit ScalingSink(const std::function<ImageSize(ImageSize, ImageSize)>& choose) : choose_(choose) {}
  std::expected<void, std::string> begin(ImageSize original, ImageSize decoded) override {
    scaler_.emplace(decoded, choose_(original, decoded));
    return {};
  }
  void row(const std::uint8_t* rgb) override { scaler_->push_row(rgb); }
  std::optional<AreaScaler>& scaler() { return scaler_; }

 private:
  // Held by reference, so the function passed to the constructor must outlive the sink.
  const std::function<ImageSize(ImageSize, ImageSize)>& choose_;
  // Empty until begin; stays empty when the decoder fails before any rows.
  std::optional<AreaScaler> scaler_;
};

// ---------------------------------------------------------------------------
// JPEG encoding into memory.

struct JpegEncodeState {
  jpeg_compress_struct cinfo;
  jpeg_destination_mgr dest;
  JpegError err;
  // Encoded bytes: grows by doubling and is trimmed to the written length at the end.
  std::vector<std::uint8_t> out;
  const RgbImage* image = nullptr;
  int quality = jpeg_write_quality;
};

constexpr std::size_t encode_chunk = 64 * 1024;

// Starts the output at 64 KiB; an allocation failure becomes a libjpeg error, so it leaves through
// the usual longjmp path instead of an exception crossing libjpeg's C frames.
void dest_init(j_compress_ptr cinfo) {
  auto* st = reinterpret_cast<JpegEncodeState*>(cinfo->client_data);
  try {
    st->out.resize(encode_chunk);
  } catch (...) {
    ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  }
  st->dest.next_output_byte = st->out.data();
  st->dest.free_in_buffer = st->out.size();
}

// Called when the buffer is full, so used is the whole vector; it doubles and writing resumes just
// past the old data, e.g. 64 KiB full becomes 128 KiB with 64 KiB free from offset 65536. The
// pointer is reset because resizing may move the storage.
boolean dest_grow(j_compress_ptr cinfo) {
  auto* st = reinterpret_cast<JpegEncodeState*>(cinfo->client_data);
  const std::size_t used = st->out.size();
  try {
    st->out.resize(used * 2);
  } catch (...) {
    ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  }
  st->dest.next_output_byte = st->out.data() + used;
  st->dest.free_in_buffer = st->out.size() - used;
  return TRUE;
}

// Cuts off the unused tail, leaving exactly the encoded bytes.
void dest_term(j_compress_ptr cinfo) {
  auto* st = reinterpret_cast<JpegEncodeState*>(cinfo->client_data);
  st->out.resize(st->out.size() - st->dest.free_in_buffer);
}

int jpeg_encode_body(JpegEncodeState* st) {
  jpeg_compress_struct* cinfo = &st->cinfo;
  // Errors jump here: the compressor is destroyed and 1 returned, with the message in err.
  if (setjmp(st->err.jump)) {
    jpeg_destroy_compress(cinfo);
    return 1;
  }
  jpeg_create_compress(cinfo);
  // client_data lets the destination callbacks reach this state.
  cinfo->client_data = st;
  st->dest.init_destination = dest_init;
  st->dest.empty_output_buffer = dest_grow;
  st->dest.term_destination = dest_term;
  cinfo->dest = &st->dest;
  cinfo->image_width = st->image->width;
  cinfo->image_height = st->image->height;
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  // TRUE forces baseline-compatible quantisation tables.
  jpeg_set_quality(cinfo, st->quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(st->image->width) * 3;
  while (cinfo->next_scanline < cinfo->image_height) {
    // The cast only adapts the row to libjpeg's row pointer type.
    JSAMPROW row = const_cast<JSAMPROW>(st->image->pixels.data() + stride * cinfo->next_scanline);
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return 0;
}

}  // namespace

namespace {

std::expected<void, std::string> decode_rows(std::span<const std::uint8_t> bytes, ByteSource* rest, RowSink& sink,
                                             const DecodeOptions& options) {
  // The format comes from the leading bytes alone; for split input only head is examined.
  switch (sniff_image_format(bytes)) {
    case ImageFormat::jpeg: return decode_jpeg(bytes, rest, sink, options);
    case ImageFormat::png: return decode_png(bytes, rest, sink);
    // WebP is recognised but has no decoder here.
    case ImageFormat::webp: return std::unexpected(std::string("WebP images cannot be decoded here"));
    case ImageFormat::unknown: break;
  }
  return std::unexpected(std::string("The image format could not be recognised"));
}

std::expected<RgbImage, std::string> scaled(std::span<const std::uint8_t> bytes, ByteSource* rest,
                                            const std::function<ImageSize(ImageSize, ImageSize)>& choose,
                                            const DecodeOptions& options) {
  ScalingSink sink(choose);
  if (auto ok = decode_rows(bytes, rest, sink, options); !ok) return std::unexpected(ok.error());
  // Success from the decoder is not enough: without a begin call, or with fewer rows than the
  // source height, the output would be partly filled, so it is refused.
  if (!sink.scaler() || !sink.scaler()->complete()) {
    return std::unexpected(std::string("Could not decode the image: rows are missing"));
  }
  return sink.scaler()->take();
}

}  // namespace

std::expected<void, std::string> decode_image_rows(std::span<const std::uint8_t> bytes, RowSink& sink,
                                                   const DecodeOptions& options) {
  return decode_rows(bytes, nullptr, sink, options);
}

// The public reference becomes a pointer internally, where null means every byte is already in
// hand.
std::expected<void, std::string> decode_image_rows(std::span<const std::uint8_t> head, ByteSource& rest,
                                                   RowSink& sink, const DecodeOptions& options) {
  return decode_rows(head, &rest, sink, options);
}

std::expected<RgbImage, std::string> decode_scaled(std::span<const std::uint8_t> bytes,
                                                   const std::function<ImageSize(ImageSize, ImageSize)>& choose,
                                                   const DecodeOptions& options) {
  return scaled(bytes, nullptr, choose, options);
}

std::expected<RgbImage, std::string> decode_scaled(std::span<const std::uint8_t> head, ByteSource& rest,
                                                   const std::function<ImageSize(ImageSize, ImageSize)>& choose,
                                                   const DecodeOptions& options) {
  return scaled(head, &rest, choose, options);
}

std::expected<RgbImage, std::string> decode_image(std::span<const std::uint8_t> bytes) {
  // Choosing the decoded size makes the scaler an identity, so rows are copied unchanged; no fit
  // box is set, so a JPEG is decoded at 8/8.
  return decode_scaled(bytes, [](ImageSize, ImageSize decoded) { return decoded; });
}

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const RgbImage& image, int quality) {
  // Zero sides, or a pixel count that does not match width*height*3, are refused before libjpeg is
  // touched.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    return std::unexpected(std::string("Could not encode the JPEG image: the image is empty"));
  }
  JpegEncodeState st{};
  st.image = &image;
  st.quality = quality;
  st.cinfo.err = jpeg_std_error(&st.err.pub);
  st.err.pub.error_exit = jpeg_fail;
  // All libjpeg warnings are silenced while encoding; only errors end it.
  st.err.pub.emit_message = [](j_common_ptr, int) {};
  st.err.message[0] = '\0';
  if (jpeg_encode_body(&st) != 0) {
    return std::unexpected("Could not encode the JPEG image: " + std::string(st.err.message));
  }
  return std::move(st.out);
}

}  // namespace corvanta
