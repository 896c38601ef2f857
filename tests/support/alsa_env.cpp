#include "support/alsa_env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

void use_config(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
}

}  // namespace

std::string use_sound_file_device(const std::string& folder) {
  std::string out = folder + "played.raw";
  std::remove(out.c_str());
  // "raw" writes exactly what the program hands over; the null device
  // behind it takes the samples as fast as they come.
  use_config(folder + "asoundrc",
             "pcm.!default {\n"
             "  type file\n"
             "  slave.pcm { type null }\n"
             "  file \"" + out + "\"\n"
             "  format \"raw\"\n"
             "}\n");
  return out;
}

void use_no_sound_device(const std::string& folder) { use_config(folder + "asoundrc-none", "# no devices\n"); }

std::string sound_file_written(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
