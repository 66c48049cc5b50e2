#pragma once
// The few SQLite calls the catalogue needs, each handle in an owner: a database and its prepared statements.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/Result.h"

namespace sonavell {

class SqlStatement {
public:
    SqlStatement() = default;
    explicit SqlStatement(sqlite3_stmt* raw) : stmt_(raw) {}

    SqlStatement& bind(int index, std::int64_t value);
    SqlStatement& bind(int index, double value);
    SqlStatement& bind(int index, std::string_view text);
    SqlStatement& bindBlob(int index, std::span<const std::uint8_t> bytes);

    // One step: true with a row to read, false when done. Failures carry SQLite's message.
    Result<bool> step();
    // Steps to the end of a statement that returns no rows.
    Status run();
    // Ready to bind and step again.
    void reset();

    std::int64_t int64(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::span<const std::uint8_t> blob(int column) const;

private:
    struct Finalize {
        void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
    };
    std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

// Whether opening may create the file.
enum class SqlOpen { CreateWhenAbsent, Existing };

class SqlDatabase {
public:
    // Opens one database file (creating it when absent, if `how` allows). The error's kind: Input.
    static Result<SqlDatabase> open(const std::filesystem::path& file,
                                    SqlOpen how = SqlOpen::CreateWhenAbsent);

    Status exec(const std::string& sql);
    Result<SqlStatement> prepare(const std::string& sql);
    // The first column of a statement's first row as a number (a PRAGMA's value); 0 when it gives no row.
    Result<std::int64_t> number(const std::string& sql);
    const std::filesystem::path& file() const { return file_; }
    // True outside any transaction (SQLite rolls a transaction back by itself after some failures).
    bool autocommit() const { return sqlite3_get_autocommit(db_.get()) != 0; }

private:
    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close(db); }
    };
    SqlDatabase(std::filesystem::path file, sqlite3* db) : file_(std::move(file)), db_(db) {}
    std::filesystem::path file_;
    std::unique_ptr<sqlite3, Close> db_;
};

// BEGIN now, ROLLBACK when it goes without commit(): a failed add leaves the catalogue as it was.
class SqlTransaction {
public:
    static Result<SqlTransaction> begin(SqlDatabase& db);
    // A deferred BEGIN for reads alone: many statements under one shared lock, taken at the first read,
    // rather than one lock, file check and cache check per statement.
    static Result<SqlTransaction> beginRead(SqlDatabase& db);
    SqlTransaction(SqlTransaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    SqlTransaction& operator=(SqlTransaction&&) = delete;
    ~SqlTransaction();
    Status commit();

private:
    explicit SqlTransaction(SqlDatabase* db) : db_(db) {}
    SqlDatabase* db_ = nullptr;
};

}  // namespace sonavell
