// JPEG decoding speed: our glue (whole buffer, and a stream fed in
// 4096-byte pieces) against libjpeg-turbo's own decoding loop on the same
// generated files in the same run, all with the fast integer DCT and 24-bit
// output. Throughput counts the decoded bytes (three per pixel). After the
// runs it prints the MB/s of each and the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "media/jpeg.h"
// The writer lives with the test support code, header only.
#include "support/jpeg_writer.h"
#include "support/throughput.h"

namespace {

// Encodes a fixed set of test pictures once, decodes the whole set in each timed iteration, and
// turns the timings into throughput. Each benchmark walks the shared corpus() through one decode
// function, and corpus_bytes() gives the matching output size both to the benchmark state and to
// the reporter. main first checks that the two glue paths give equal pixels, then runs the
// benchmarks and looks up the best figures by name. The benchmark names are therefore part of the
// logic: the lookups and the choice of the baseline byte count depend on their exact text.
struct Sample {
  std::vector<uint8_t> file;
  int width = 0, height = 0;
  bool progressive = false;
};

// The lambda runs on the first call, and later calls return the same vector. Four sizes,
// progressive or not, grey or not, make 16 files. check_corpus() makes that first call from main,
// so encoding does not fall inside a timed loop.
const std::vector<Sample>& corpus() {
  static std::vector<Sample> samples = [] {
    std::vector<Sample> out;
    const int sizes[][2] = {{64, 64}, {320, 240}, {640, 480}, {1024, 768}};
    for (auto& size : sizes)
      for (bool progressive : {false, true})
        for (bool grey : {false, true})
          out.push_back(
              {jpeg_encode(jpeg_test_picture(size[0], size[1], grey), progressive, 85), size[0], size[1], progressive});
    return out;
  }();
  return samples;
}

// Grey files count three bytes per pixel too, since they are decoded to 24-bit output. The four
// sizes add up to 1,174,528 pixels; with four files of each size that is 14,094,336 bytes, or
// 7,047,168 with baseline_only, which keeps two of each size.
size_t corpus_bytes(bool baseline_only = false) {
  size_t total = 0;
  for (const Sample& s : corpus())
    if (!baseline_only || !s.progressive) total += size_t(s.width) * size_t(s.height) * 3;
  return total;
}

// libjpeg-turbo's plain loop: memory source, fast DCT, blue-green-red
// output read straight into the rows of one buffer.
std::vector<uint8_t> libjpeg_decode(const Sample& s) {
  jpeg_decompress_struct c;
  jpeg_error_mgr errors;
  // The error manager has to be in place before jpeg_create_decompress, which can already report
  // errors. The standard handler ends the process on a fatal error, so such an error never returns
  // to this function.
  c.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, s.file.data(), (unsigned long)s.file.size());
  jpeg_read_header(&c, TRUE);
  // Reading the header sets the default decoding parameters and jpeg_start_decompress acts on
  // them, so these two choices must be made between the two calls.
  c.dct_method = JDCT_IFAST;
  c.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&c);
  // Rounds a row up to a multiple of four bytes: 5 pixels take 15 bytes and get a stride of 16.
  // The corpus widths are multiples of four, so their rows need no padding (64 pixels give 192
  // bytes).
  size_t stride = (size_t(c.output_width) * 3 + 3) & ~size_t(3);
  std::vector<uint8_t> out(stride * c.output_height);
  while (c.output_scanline < c.output_height) {
    JSAMPROW rows[8];
    // Offers up to eight rows, fewer near the bottom so that no pointer goes past the buffer. The
    // library may deliver fewer than offered; the loop stays right because it follows
    // output_scanline, which the library advances, and does not count rows itself.
    int n = std::min<int>(8, int(c.output_height - c.output_scanline));
    for (int i = 0; i < n; ++i) rows[i] = &out[size_t(c.output_scanline + JDIMENSION(i)) * stride];
    jpeg_read_scanlines(&c, rows, JDIMENSION(n));
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return out;
}

std::vector<uint8_t> glue_whole(const Sample& s) {
  int w = 0, h = 0;
  return decode_jpeg_buffer(s.file.data(), s.file.size(), JPEG_MODE_TRUE, w, h);
}

// Follows the decoder's streaming order: init, a run before any input, a feed and a run for each
// piece, then the end of input and a last run. The piece size must not be zero, or the loop would
// not advance.
std::vector<uint8_t> glue_pieces(const Sample& s, size_t piece) {
  JpegDecoder d;
  jpeg_decoder_init(d, JPEG_MODE_TRUE);
  jpeg_decoder_run(d);
  for (size_t at = 0; at < s.file.size(); at += piece) {
    // The last piece is cut to what remains: a 10,000-byte file goes in as 4096, 4096 and 1808
    // bytes.
    jpeg_decoder_feed(d, s.file.data() + at, std::min(piece, s.file.size() - at));
    jpeg_decoder_run(d);
  }
  jpeg_decoder_end_input(d);
  jpeg_decoder_run(d);
  // A member of a local object is not moved on return by itself; without std::move the pixels
  // would be copied and the copy timed.
  return std::move(d.pixels);
}

// An empty result has to fail explicitly, because two failed decodes would otherwise compare
// equal. The libjpeg loop's output is not part of this comparison.
bool check_corpus() {
  for (const Sample& s : corpus()) {
    auto whole = glue_whole(s), pieces = glue_pieces(s, 4096);
    if (whole.empty() || whole != pieces) return false;
  }
  return true;
}

void BM_GlueWholeBuffer(benchmark::State& state) {
  // One iteration decodes the whole corpus. The returned vector is a temporary that dies at the
  // end of the statement, so allocating and freeing the output is part of the time.
  for (auto _ : state)
    for (const Sample& s : corpus()) benchmark::DoNotOptimize(glue_whole(s).data());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus_bytes()));
}

void BM_GluePieces4096(benchmark::State& state) {
  for (auto _ : state)
    for (const Sample& s : corpus()) benchmark::DoNotOptimize(glue_pieces(s, 4096).data());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus_bytes()));
}

void BM_LibjpegLoop(benchmark::State& state) {
  for (auto _ : state)
    for (const Sample& s : corpus()) benchmark::DoNotOptimize(libjpeg_decode(s).data());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus_bytes()));
}

// A stream of a progressive file is shown pass by pass, each pass a whole
// output of the picture: the baseline files alone show what the streaming
// source itself costs.
void BM_GluePieces4096Baseline(benchmark::State& state) {
  for (auto _ : state)
    for (const Sample& s : corpus())
      if (!s.progressive) benchmark::DoNotOptimize(glue_pieces(s, 4096).data());
  // Passing true must go with the progressive filter in the loop above, or skipped files would be
  // counted as decoded.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus_bytes(true)));
}

void BM_LibjpegLoopBaseline(benchmark::State& state) {
  for (auto _ : state)
    for (const Sample& s : corpus())
      if (!s.progressive) benchmark::DoNotOptimize(libjpeg_decode(s).data());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus_bytes(true)));
}

BENCHMARK(BM_GlueWholeBuffer)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);
BENCHMARK(BM_GluePieces4096)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);
BENCHMARK(BM_LibjpegLoop)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);
BENCHMARK(BM_GluePieces4096Baseline)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);
BENCHMARK(BM_LibjpegLoopBaseline)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  initialize_interleaved(argc, argv);
  if (!check_corpus()) {
    std::fprintf(stderr, "bench_jpeg: whole buffer and pieces disagree on the generated files\n");
    return 1;
  }
  size_t file_bytes = 0;
  for (const Sample& s : corpus()) file_bytes += s.file.size();
  std::printf("corpus: %zu files, %zu bytes, %zu output bytes\n", corpus().size(), file_bytes, corpus_bytes());
  // Gives the reporter the output size of one iteration from the benchmark's name: names
  // containing "Baseline" get the smaller total, others the full one.
  ThroughputReporter reporter([](const std::string& name) { return double(corpus_bytes(name.find("Baseline") != std::string::npos)); });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double whole = reporter.best("BM_GlueWholeBuffer");
  double pieces = reporter.best("BM_GluePieces4096");
  double loop = reporter.best("BM_LibjpegLoop");
  std::printf("glue, whole buffer:     %8.1f MB/s\n", whole);
  std::printf("glue, 4096 pieces:      %8.1f MB/s\n", pieces);
  std::printf("libjpeg-turbo loop:     %8.1f MB/s\n", loop);
  // Above 1 the glue is faster than the plain loop. The check avoids dividing by zero when there
  // is no figure for the loop.
  if (loop > 0) std::printf("whole buffer / libjpeg loop: %.2f (goal >= 0.90)\n", whole / loop);
  double base_pieces = reporter.best("BM_GluePieces4096Baseline");
  double base_loop = reporter.best("BM_LibjpegLoopBaseline");
  std::printf("baseline files, 4096 pieces: %8.1f MB/s\n", base_pieces);
  std::printf("baseline files, libjpeg:     %8.1f MB/s\n", base_loop);
  if (loop > 0) std::printf("pieces / libjpeg loop:       %.2f (progressive files drawn pass by pass)\n", pieces / loop);
  if (base_loop > 0) std::printf("baseline pieces / libjpeg:   %.2f (goal >= 0.90)\n", base_pieces / base_loop);
  benchmark::Shutdown();
  return 0;
}
