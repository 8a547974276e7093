/*
 * Builds and recognises the dated names of backups, and deletes the oldest ones in a folder. The
 * name is the only record of a backup's age: file times are not read. The pruning depends on the
 * name check to pick its candidates, so a change to the format has to be made in both functions
 * and in stamp_length.
 */
#include "db_tool/backup_rotation.h"

#include <time.h>

#include <algorithm>
#include <system_error>

namespace db_tool {
namespace {

namespace fs = std::filesystem;

// "20261220T033000Z": what follows the stem and its dash.
constexpr std::size_t stamp_length = 16;

}  // namespace

std::string dated_backup_name(const fs::path& path, std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  // Eight digits, T, six digits and Z make 16 characters; the extra byte is for the terminating
  // null, without which strftime would not count the stamp as fitting.
  char stamp[stamp_length + 1] = {};
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return path.stem().string() + "-" + stamp + ".db";
}

bool is_dated_backup_name(const fs::path& path, const std::string& name) {
  const std::string prefix = path.stem().string() + "-";
  // The length is compared first, so the offsets used after it stay within the name. For "data.db"
  // it must be 5 + 16 + 3 = 24.
  if (name.size() != prefix.size() + stamp_length + 3 || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - 3, 3, ".db") != 0) {
    return false;
  }
  const std::string stamp = name.substr(prefix.size(), stamp_length);
  for (std::size_t i = 0; i < stamp_length; ++i) {
    const char c = stamp[i];
    const bool ok = i == 8 ? c == 'T' : i == stamp_length - 1 ? c == 'Z' : c >= '0' && c <= '9';
    if (!ok) {
      return false;
    }
  }
  return true;
}

result<std::vector<fs::path>> prune_backups(const fs::path& folder, const fs::path& path,
                                            std::size_t keep) {
  std::error_code ec;
  std::vector<fs::path> dated;
  // A failure to open the folder or to step through it ends the loop and is reported below, before
  // a file is removed.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_dated_backup_name(path, name) && it->is_regular_file(ec)) {
      dated.push_back(it->path());
    }
  }
  if (ec) {
    return refusal("cannot list the folder " + in_quotes(folder.string()) + ": " + ec.message());
  }
  // The paths differ only in their stamps, whose digits have fixed places, so path order is time
  // order, oldest first.
  std::sort(dated.begin(), dated.end());
  std::vector<fs::path> removed;
  if (dated.size() <= keep) {
    return removed;
  }
  // Cuts the newest off the end: with 4 backups and keep 2, the first 2 stay in the list to be
  // removed. The return above keeps this subtraction from wrapping below zero.
  dated.resize(dated.size() - keep);
  for (const fs::path& old : dated) {
    // A false result without an error means that the file was already gone, which counts as
    // removed.
    if (!fs::remove(old, ec) && ec) {
      return refusal("cannot remove the old backup " + in_quotes(old.string()) + ": " +
                     ec.message());
    }
    remove_quietly(old);  // log files a reader of the backup may have left
    removed.push_back(old);
  }
  return removed;
}

}  // namespace db_tool
