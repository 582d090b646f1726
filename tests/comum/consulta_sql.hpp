// Test helper: one query run straight on a cache.db file, bypassing the module under test.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace teste {

// Every cell of every row joined with "|" ("NULL" for null); empty when nothing matched.
inline std::string consulta_sql(const std::filesystem::path& banco, const std::string& consulta) {
  sqlite3* db = nullptr;
  sqlite3_open(reinterpret_cast<const char*>(banco.u8string().c_str()), &db);
  std::string r;
  sqlite3_exec(
      db, consulta.c_str(),
      [](void* p, int n, char** v, char**) {
        auto* s = static_cast<std::string*>(p);
        for (int i = 0; i < n; ++i) *s += (s->empty() ? "" : "|") + std::string(v[i] ? v[i] : "NULL");
        return 0;
      },
      &r, nullptr);
  sqlite3_close(db);
  return r;
}

}  // namespace teste
