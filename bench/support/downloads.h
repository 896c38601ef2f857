#pragma once
// What the download benchmarks share: a request as the save-to-file path
// makes it, one whose bytes go nowhere (the client alone, without the file
// system), and timed rounds of curl fetching the same address.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

struct Request;

// Raw bytes of `url` into a FileWriter at `path`, whatever the type. The
// caller frees it with free_capture_request (tests/support/net_env.h).
Request* save_request(const std::string& url, const std::string& path);
// Raw bytes of `url` into a Stream that drops them; freed the same way.
Request* drop_request(const std::string& url);
// Runs `curl -s OPTIONS -o target url` once per round, timing each; the
// best speed in MB/s for `size` bytes (0 when curl failed).
double curl_rounds(benchmark::State& state, const std::string& url, const std::string& target, size_t size,
                   const std::string& options = "");
