// What a hostile FTP server or link can hand the client: directory listings
// cut into blocks anywhere, PASV and RETR replies, and address parts that
// are to go into commands.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/url.h"
#include "load/file/listing.h"
#include "net/ftp.h"
#include "net/line_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size, so lines cross reads anywhere.
  size_t piece = 1 + data[0] % 64;
  ++data;
  --size;
  const char* bytes = reinterpret_cast<const char*>(data);
  FtpListing listing;
  for (size_t pos = 0; pos < size; pos += piece)
    if (ftp_listing_take(&listing, bytes + pos, size - pos < piece ? size - pos : piece)) break;
  for (const std::string& name : listing.names) listing_entry("base", name);
  std::string text(bytes, size);
  ftp_pasv_port(text);
  ftp_transfer_length(text);
  line_reply_code(text);
  url_hide_password(text);
  listing_header("ftp://h/" + text, false);
  ftp_listing_base(text);
  std::string part = text;
  line_text_from_url(part);
  return 0;
}
