/*
 * Stores, reads and words the repeat rule of an activity and whom it falls to. A change is merged
 * over the stored rule inside one transaction, and the rule's rows are then deleted and written
 * anew, so there is no separate update path. Reading goes through the same helpers for a single
 * rule and for the list: one loads the rows, another turns user numbers into names. The text
 * functions work on a filled listing and do not touch the database, so the names have to be filled
 * before assign_text is called.
 */
#include "db_tool/chores.h"

#include <ctime>
#include <map>

#include "base/text.h"

namespace db_tool {
namespace {

namespace fs = std::filesystem;

// The index of a name is its bit in the weekday mask: mon is bit 0 (1), sun is bit 6 (64).
// Reordering the names would change the meaning of the masks already stored.
constexpr std::string_view day_names[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

// The rule of `tid` as stored, if it has one (its activity's name is filled by the caller).
result<std::optional<chore_listing>> stored_rule(sqlite3* c, std::int64_t tid) {
  std::optional<chore_listing> rule;
  auto read =
      for_each_row(c,
                   "SELECT repeat, every, weekdays, assign, assignee, since FROM household_chores "
                   "WHERE tid = ?",
                   {tid}, [&](sqlite3_stmt* s) {
                     chore_listing r;
                     r.tid = tid;
                     r.repeat = text_at(s, 0);
                     r.every = integer_at(s, 1);
                     r.weekdays = integer_at(s, 2);
                     r.assign = text_at(s, 3);
                     // integer_at alone could not tell "no assignee" from a number, so NULL is
                     // tested first and leaves the optional empty.
                     if (sqlite3_column_type(s, 4) != SQLITE_NULL) {
                       r.assignee = integer_at(s, 4);
                     }
                     r.since = text_at(s, 5);
                     rule = std::move(r);
                   });
  if (!read) {
    return read.error();
  }
  // The turns are read only when there is a rule, since the callback writes into it. ORDER BY
  // place gives them in the order in which the users take their turns.
  if (rule) {
    auto turns =
        for_each_row(c, "SELECT uid FROM household_turns WHERE tid = ? ORDER BY place", {tid},
                     [&](sqlite3_stmt* s) { rule->turns.push_back(integer_at(s, 0)); });
    if (!turns) {
      return turns.error();
    }
  }
  return rule;
}

// The number of the user named exactly `name`, or a refusal that suggests the name in another
// letter case.
result<std::int64_t> uid_of(sqlite3* c, const std::string& name) {
  std::optional<std::int64_t> uid;
  std::optional<std::string> near;
  // The query ignores letter case so that one pass finds both the exact user and a near miss. Only
  // the exact match gives a number: with a user "alice", asking for "Alice" is refused with the
  // hint (there is "alice").
  auto read = for_each_row(c, "SELECT uid, name FROM users WHERE name = ? COLLATE NOCASE", {name},
                           [&](sqlite3_stmt* s) {
                             if (text_at(s, 1) == name) {
                               uid = integer_at(s, 0);
                             } else {
                               near = text_at(s, 1);
                             }
                           });
  if (!read) {
    return read.error();
  }
  if (!uid) {
    return refusal("there is no user named " + in_quotes(name) +
                   (near ? " (there is " + in_quotes(*near) + ")" : ""));
  }
  // The tag states that the number is the result's value, not its error.
  return result<std::int64_t>(boost::system::in_place_value, *uid);
}

// Makes `names` match the rule's user numbers, in the same order. It clears the old names first,
// so it can be called on a listing that already has some.
result<void> fill_names(sqlite3* c, chore_listing& chore) {
  chore.names.clear();
  std::vector<std::int64_t> uids = chore.turns;
  if (chore.assign == "member" && chore.assignee) {
    uids = {*chore.assignee};
  }
  for (std::int64_t uid : uids) {
    auto name = first_text(c, "SELECT name FROM users WHERE uid = ?", {uid});
    if (!name) {
      return name.error();
    }
    // A number without a user still gets an entry, such as "uid 7", so names and numbers stay in
    // step.
    chore.names.push_back(name->value_or("uid " + std::to_string(uid)));
  }
  return {};
}

}  // namespace

result<chore_listing> set_chore(const fs::path& path, std::int64_t tid, const chore_change& change,
                                std::string_view today) {
  // These checks need no database, so they come before it is opened. An optional that is not set
  // compares unequal to any text, so a change that leaves the repeat alone skips them.
  if (change.repeat == "days" && (change.every < 1 || change.every > max_every_days)) {
    return refusal("--every takes a number of days from 1 to " + std::to_string(max_every_days) +
                   ", not " + std::to_string(change.every));
  }
  // The seven days use bits 0 to 6, so the full week is 127 and 0 means that no day was chosen.
  if (change.repeat == "weekdays" && (change.weekdays < 1 || change.weekdays > 127)) {
    return refusal("--on takes at least one weekday, such as mon,thu");
  }
  if (change.assign == "turns" && change.turns.empty()) {
    return refusal("--turns takes at least one user name, such as alice,bob");
  }
  // The 2 is the schema version this needs, the first with the household tables; an older file is
  // refused here.
  auto db = open_database(path, access::write, 2);
  if (!db) {
    return db.error();
  }
  sqlite3* c = db->conn.get();
  // The reads are in the transaction too, so the rule that is merged is the one that is replaced.
  // Every failure below leaves by returning an error from this callback.
  return in_transaction<chore_listing>(c, [&]() -> result<chore_listing> {
    auto activity = first_text(c, "SELECT name FROM activities WHERE tid = ?", {tid});
    if (!activity) {
      return activity.error();
    }
    if (!*activity) {
      return refusal("there is no activity with tid " + std::to_string(tid) +
                     "; list-activities shows them");
    }
    auto stored = stored_rule(c, tid);
    if (!stored) {
      return stored.error();
    }
    // An activity without a row starts from the defaults, no repeat and anyone, and the change is
    // laid over them.
    chore_listing rule = stored->value_or(chore_listing{});
    rule.tid = tid;
    rule.activity = **activity;
    if (change.repeat) {
      rule.repeat = *change.repeat;
      // The field that does not belong to the new repeat is set to 0. Going from every 3 days to
      // weekdays 21 stores every 0 and weekdays 21, with no trace of the 3.
      rule.every = rule.repeat == "days" ? change.every : 0;
      rule.weekdays = rule.repeat == "weekdays" ? change.weekdays : 0;
      rule.since = std::string(today);
    }
    // Reached with an empty day when a new rule is made by an assignment alone; the row still
    // needs a day.
    if (rule.since.empty()) {
      rule.since = std::string(today);
    }
    if (change.assign) {
      rule.assign = *change.assign;
      // Both forms of the old assignment are dropped before the new one is filled in, so a rule
      // does not hold an assignee and turns together.
      rule.assignee.reset();
      rule.turns.clear();
      if (rule.assign == "member") {
        auto uid = uid_of(c, change.member);
        if (!uid) {
          return uid.error();
        }
        rule.assignee = *uid;
      }
      if (rule.assign == "turns") {
        std::map<std::int64_t, std::string> seen;
        for (const std::string& name : change.turns) {
          auto uid = uid_of(c, name);
          if (!uid) {
            return uid.error();
          }
          // Duplicates are found by user number. emplace reports whether the number was new, and a
          // second place for the same user is refused.
          if (auto [at, fresh] = seen.emplace(*uid, name); !fresh) {
            return refusal("--turns names " + in_quotes(name) +
                           " twice; each user has one place in the turns");
          }
          rule.turns.push_back(*uid);
        }
      }
    }
    // The old rows can go because the whole rule is in `rule` by now, including turns that this
    // change did not touch.
    if (auto gone = run(c, "DELETE FROM household_turns WHERE tid = ?", {tid}); !gone) {
      return gone.error();
    }
    if (auto gone = run(c, "DELETE FROM household_chores WHERE tid = ?", {tid}); !gone) {
      return gone.error();
    }
    // With the default in both parts nothing is inserted, and the deletes above are the whole
    // change.
    if (rule.repeat != "none" || rule.assign != "anyone") {
      // The 0 only holds the sixth place in the value list. Without an assignee it is replaced by
      // NULL below, which has to happen before the statement is stepped.
      const std::int64_t assignee = rule.assignee.value_or(0);
      auto insert = statement(
          c,
          "INSERT INTO household_chores (tid, repeat, every, weekdays, "
          "assign, assignee, since) VALUES (?, ?, ?, ?, ?, ?, ?)",
          {tid, rule.repeat, rule.every, rule.weekdays, rule.assign, assignee, rule.since});
      if (!insert) {
        return insert.error();
      }
      if (!rule.assignee) {  // NULL unless it falls to one member
        if (auto bound = sqlite3_bind_null(insert->get(), 6); bound != SQLITE_OK) {
          return storage::error_of(c, bound);
        }
      }
      if (auto done = storage::step(insert->get()); !done) {
        return done.error();
      }
      // Places count from 1: turns of users 2 and 1 are stored as (1, 2) and (2, 1).
      std::int64_t place = 0;
      for (std::int64_t uid : rule.turns) {
        if (auto added = run(c, "INSERT INTO household_turns (tid, place, uid) VALUES (?, ?, ?)",
                             {tid, ++place, uid});
            !added) {
          return added.error();
        }
      }
    }
    // The names are looked up again even if only the repeat changed, because the stored rule
    // carries numbers alone.
    if (auto named = fill_names(c, rule); !named) {
      return named.error();
    }
    return rule;
  });
}

result<std::vector<chore_listing>> list_chores(const fs::path& path) {
  auto db = open_database(path, access::read);
  if (!db) {
    return db.error();
  }
  sqlite3* c = db->conn.get();
  if (!db->facts.missing_household_tables.empty()) {
    return refusal(in_quotes(path.string()) + " has no household tables yet; add them with: " +
                   program_name() + " upgrade " + path.string() + " (it takes a backup first)");
  }
  // The numbers are collected first and the rules read afterwards. The left join keeps a rule
  // whose activity is not found, with an empty name.
  std::vector<std::pair<std::int64_t, std::string>> tids;
  auto read = for_each_row(
      c,
      "SELECT c.tid, coalesce(a.name, '') FROM household_chores AS c LEFT "
      "JOIN activities AS a ON a.tid = c.tid ORDER BY c.tid",
      {}, [&](sqlite3_stmt* s) { tids.emplace_back(integer_at(s, 0), text_at(s, 1)); });
  if (!read) {
    return read.error();
  }
  std::vector<chore_listing> chores;
  for (const auto& [tid, name] : tids) {
    auto rule = stored_rule(c, tid);
    if (!rule) {
      return rule.error();
    }
    // The rule is read by a later statement than the list, so a number that has no row by now is
    // passed over.
    if (!*rule) {
      continue;
    }
    (*rule)->activity = name;
    if (auto named = fill_names(c, **rule); !named) {
      return named.error();
    }
    chores.push_back(std::move(**rule));
  }
  return chores;
}

std::optional<std::int64_t> parse_weekdays(std::string_view text) {
  std::int64_t bits = 0;
  std::size_t start = 0;
  // The "<=" gives an empty last word its own round, so "" and "mon," reach the lookup with an
  // empty name and are refused.
  while (start <= text.size()) {
    // Without a further comma find gives npos, which min turns into the end of the text; `start`
    // then ends one past it and the loop stops.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string day = base::ascii_lower(text.substr(start, comma - start));
    std::int64_t bit = 0;
    for (std::size_t i = 0; i < std::size(day_names); ++i) {
      if (day == day_names[i]) {
        bit = std::int64_t{1} << i;
      }
    }
    // Refuses an unknown name (no bit) and a repeated one (bit already set). "Mon,WED,fri" passes
    // as 1 + 4 + 16 = 21.
    if (bit == 0 || (bits & bit) != 0) {
      return std::nullopt;
    }
    bits |= bit;
    start = comma + 1;
  }
  return bits;
}

std::string weekdays_text(std::int64_t weekdays) {
  std::string out;
  // Goes by bit, not by the order typed, so "fri,mon" is read back as "mon, fri".
  for (std::size_t i = 0; i < std::size(day_names); ++i) {
    if ((weekdays >> i) & 1) {
      out += (out.empty() ? "" : ", ") + std::string(day_names[i]);
    }
  }
  return out;
}

std::string repeat_text(const chore_listing& chore) {
  if (chore.repeat == "days") {
    return chore.every == 1 ? "every day" : "every " + std::to_string(chore.every) + " days";
  }
  if (chore.repeat == "weekdays") {
    return "on " + weekdays_text(chore.weekdays);
  }
  return "no repeat";
}

// Relies on `names`, not on the user numbers, so the listing must have been through fill_names.
std::string assign_text(const chore_listing& chore) {
  std::string names;
  for (const std::string& n : chore.names) {
    names += (names.empty() ? "" : ", ") + n;
  }
  if (chore.assign == "turns") {
    return "in turns: " + names;
  }
  if (chore.assign == "member") {
    return names;
  }
  return "anyone";
}

// Uses the machine's time zone, unlike the UTC stamps of the backups, because a chore's day is the
// day of the household.
std::string local_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &local);
  return day;
}

}  // namespace db_tool
