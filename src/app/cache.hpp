// Local SQLite store cache.db: schema and migrations, catalogue, queues, receipts and meta.
#pragma once

namespace cache {

// Creates missing tables and migrates older layouts.
void init();

}  // namespace cache
