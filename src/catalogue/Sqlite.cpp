/*
 * Wraps SQLite's C calls so that handles free themselves and errors from opening, preparing,
 * running and stepping come back as results with SQLite's message. A database prepares a
 * statement, which is bound, stepped and read a row at a time, then reset before new values are
 * bound. A transaction keeps a plain pointer to its database, so that object must neither move nor
 * go away before the transaction ends.
 */
#include "catalogue/Sqlite.h"

namespace sonavell {

namespace {

// The message belongs to the connection and later calls on it may replace it, so it is copied into
// the error at once. A null handle means SQLite could not allocate one.
Error sqlError(sqlite3* db, const std::string& what) {
    return fail(ErrorKind::Input, what + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

// Parameters count from 1, whereas the columns read below count from 0.
SqlStatement& SqlStatement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_.get(), index, value);
    return *this;
}

SqlStatement& SqlStatement::bind(int index, double value) {
    sqlite3_bind_double(stmt_.get(), index, value);
    return *this;
}

SqlStatement& SqlStatement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT has SQLite take its own copy, so the caller's buffer may go before the
    // statement is stepped.
    sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return *this;
}

SqlStatement& SqlStatement::bindBlob(int index, std::span<const std::uint8_t> bytes) {
    // A span whose data pointer is null binds NULL rather than an empty blob.
    sqlite3_bind_blob64(stmt_.get(), index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    return *this;
}

Result<bool> SqlStatement::step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return sqlError(sqlite3_db_handle(stmt_.get()), "catalogue database");
}

Status SqlStatement::run() {
    for (;;) {
        auto more = step();
        if (!more) return more.failure();
        if (!*more) return {};
    }
}

void SqlStatement::reset() {
    sqlite3_reset(stmt_.get());
    // sqlite3_reset keeps the old bindings. Clearing them makes a parameter that is not bound
    // again read as NULL instead of the previous value.
    sqlite3_clear_bindings(stmt_.get());
}

std::int64_t SqlStatement::int64(int column) const { return sqlite3_column_int64(stmt_.get(), column); }

double SqlStatement::real(int column) const { return sqlite3_column_double(stmt_.get(), column); }

std::string SqlStatement::text(int column) const {
    const auto* p = sqlite3_column_text(stmt_.get(), column);
    // The length is asked for after the text, because fetching the text may convert the value and
    // change its size.
    const int n = sqlite3_column_bytes(stmt_.get(), column);
    return p != nullptr ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
                        : std::string();
}

// The bytes stay in SQLite's memory: the span is valid only until the next step or reset, or until
// the statement goes. A NULL or empty blob gives an empty span.
std::span<const std::uint8_t> SqlStatement::blob(int column) const {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_.get(), column));
    const int n = sqlite3_column_bytes(stmt_.get(), column);
    return p != nullptr ? std::span<const std::uint8_t>(p, static_cast<std::size_t>(n))
                        : std::span<const std::uint8_t>();
}

Result<SqlDatabase> SqlDatabase::open(const std::filesystem::path& file, SqlOpen how) {
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (how == SqlOpen::CreateWhenAbsent ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    SqlDatabase db(file, raw);  // owns the handle even when opening failed
    if (rc != SQLITE_OK) return sqlError(raw, file.string());
    // Several processes may share one catalogue (a shard per machine): wait for a writer rather than fail.
    sqlite3_busy_timeout(raw, 10000);
    return db;
}

Status SqlDatabase::exec(const std::string& sql) {
    char* message = nullptr;
    // The string may hold several statements separated by semicolons; they run in order up to the
    // first that fails.
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
    const std::string text = message != nullptr ? message : "error";
    sqlite3_free(message);
    return fail(ErrorKind::Input, file_.string() + ": " + text);
}

Result<SqlStatement> SqlDatabase::prepare(const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    // Only the first statement in the string is compiled, since no pointer to the remainder is
    // asked for.
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(raw);
        return sqlError(db_.get(), file_.string());
    }
    return SqlStatement(raw);
}

Result<std::int64_t> SqlDatabase::number(const std::string& sql) {
    auto q = prepare(sql);
    if (!q) return q.failure();
    auto row = q->step();
    if (!row) return row.failure();
    return *row ? q->int64(0) : 0;
}

Result<SqlTransaction> SqlTransaction::begin(SqlDatabase& db) {
    // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not
    // halfway through the changes.
    if (Status s = db.exec("BEGIN IMMEDIATE"); !s) return s.failure();
    return SqlTransaction(&db);
}

Result<SqlTransaction> SqlTransaction::beginRead(SqlDatabase& db) {
    if (Status s = db.exec("BEGIN DEFERRED"); !s) return s.failure();
    return SqlTransaction(&db);
}

SqlTransaction::~SqlTransaction() {
    // The pointer is null after a commit or a move, so only an unfinished transaction is rolled
    // back. The result is dropped because SQLite may already have rolled back by itself.
    if (db_ != nullptr) (void)db_->exec("ROLLBACK");
}

Status SqlTransaction::commit() {
    Status s = db_->exec("COMMIT");
    // Cleared on success only: after a failed COMMIT the destructor still rolls back. Once it has
    // succeeded, commit must not be called again.
    if (s) db_ = nullptr;
    return s;
}

}  // namespace sonavell
