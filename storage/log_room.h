#pragma once

// Keeping the write-ahead log from taking the last room on the disk.
//
// The log of a file in WAL mode grows with every write until its automatic checkpoint, at 1000
// pages (about 4 MiB with pages of 4096 bytes), and is then written again from its start; short of
// that it never shrinks. On a disk with less room than that, the log takes the last of it, and the
// checkpoint that would give it back cannot run, since copying the log's pages into the database
// file needs room too: from then on every write fails, also after a restart, until an operator
// frees room, and again as soon as the log has taken that. So while the room left is short, the
// writers' line checkpoints the log after each turn, when nothing it has is lost and there is
// still room to copy it; the log then stays as large as one turn's writes, and the room goes to
// the rows. A write that fails for lack of room checkpoints too and is tried again once (run_call
// in statement.h), so a log left full by an earlier run or by another program gives its room back
// as soon as there is any to copy it with.
// Pure functions of the file system and the connection; safe from any thread.

#include <sqlite3.h>

#include <cstdint>

namespace storage {

// The room below which the log is checkpointed after every turn: four times the size of a log of
// 1000 pages of 4096 bytes, so that a log grown to its automatic checkpoint still leaves room for
// a checkpoint to copy it.
inline constexpr std::uint64_t short_room_bytes = std::uint64_t{16} << 20;

// Whether the file system that holds the database file of `conn` has less room than
// short_room_bytes left for this process (statvfs(3), the room an unprivileged writer gets). A
// connection without a file, or a file system that cannot tell, counts as having room.
[[nodiscard]] bool short_of_room(sqlite3* conn) noexcept;

}  // namespace storage
