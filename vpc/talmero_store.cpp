#include "vpc/talmero_store.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace vpc {
namespace {

bool write_whole(const std::filesystem::path& path, const char* data, size_t size) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data, static_cast<std::streamsize>(size));
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

}  // namespace

TalmeroStore::TalmeroStore(std::string state_dir, int position)
    : dir_(std::move(state_dir)), position_(position) {}

std::filesystem::path TalmeroStore::flash_path() const {
  return dir_ / ("drive-" + std::to_string(position_) + ".flash");
}

std::filesystem::path TalmeroStore::record_path() const {
  return dir_ / ("drive-" + std::to_string(position_) + ".json");
}

std::vector<uint8_t> TalmeroStore::load_flash(uint32_t flash_size) const {
  std::vector<uint8_t> flash(flash_size, kErased);
  if (!persists()) return flash;
  std::ifstream in(flash_path(), std::ios::binary);
  if (!in) return flash;
  in.read(reinterpret_cast<char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
  return flash;
}

std::optional<VersionRecord> TalmeroStore::load_record() const {
  if (!persists()) return std::nullopt;
  std::ifstream in(record_path(), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return parse_record_json(text.str());
}

bool TalmeroStore::save(const std::vector<uint8_t>& flash, const VersionRecord& record) const {
  if (!persists()) return true;
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  std::string json = record_json(record);
  return write_whole(flash_path(), reinterpret_cast<const char*>(flash.data()), flash.size()) &&
         write_whole(record_path(), json.data(), json.size());
}

std::string record_json(const VersionRecord& record) {
  return "{\"record\": \"" + record.hex() + "\"}\n";
}

std::optional<VersionRecord> parse_record_json(const std::string& text) {
  // The one key this file has: {"record": "<56 hex digits>"}, any spacing.
  size_t key = text.find("\"record\"");
  if (key == std::string::npos) return std::nullopt;
  size_t colon = text.find_first_not_of(" \t\r\n", key + 8);
  if (colon == std::string::npos || text[colon] != ':') return std::nullopt;
  size_t open = text.find_first_not_of(" \t\r\n", colon + 1);
  if (open == std::string::npos || text[open] != '"') return std::nullopt;
  size_t close = text.find('"', open + 1);
  if (close == std::string::npos) return std::nullopt;
  return VersionRecord::parse(std::string_view(text).substr(open + 1, close - open - 1));
}

}  // namespace vpc
