#pragma once
// Small value types for expected failures: a value or an error text.
#include <optional>
#include <string>
#include <utility>

template <class T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    static Result fail(std::string error) { Result r; r.error_ = std::move(error); return r; }

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const T& value() const { return *value_; }
    T& value() { return *value_; }
    const T& operator*() const { return *value_; }
    T& operator*() { return *value_; }   // so that std::move(*result) moves
    const T* operator->() const { return &*value_; }
    T* operator->() { return &*value_; }
    const std::string& error() const { return error_; }

private:
    Result() = default;
    std::optional<T> value_;
    std::string error_;
};

// The outcome of an operation that yields nothing but may fail.
class Status {
public:
    Status() = default;
    static Status fail(std::string error) { Status s; s.failed_ = true; s.error_ = std::move(error); return s; }
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }

private:
    bool failed_ = false;
    std::string error_;
};
