#include "preview/body_channel.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include <mutex>
#include <utility>

namespace morvane::http {

namespace {

// The end of a complete body travels as this code, so an empty frame never has to mean "done".
boost::system::error_code const kEndOfBody = boost::asio::error::eof;

} // namespace

BodyChannel::BodyChannel(boost::asio::any_io_executor executor, std::size_t capacity)
    : channel_{std::move(executor), capacity} {}

bool BodyChannel::send(std::string frame) {
    if (closed_.load() || aborted_.load()) {
        return false;
    }
    if (frame.empty()) {
        return true;
    }
    try {
        auto sent = start_send(boost::system::error_code{}, std::move(frame));
        if (!sent.valid()) {
            return false;
        }
        sent.get();
        return true;
    } catch (...) {
        // The channel was closed or cancelled by the receiver (or by our own abort).
        return false;
    }
}

void BodyChannel::finish() {
    if (closed_.load() || aborted_.load()) {
        return;
    }
    try {
        auto sent = start_send(kEndOfBody, std::string{});
        if (sent.valid()) {
            sent.get();
        }
    } catch (...) {
        // The receiver is gone; there is nobody left to tell.
    }
}

std::future<void> BodyChannel::start_send(boost::system::error_code ec, std::string frame) {
    std::lock_guard lock{send_mutex_};
    if (closed_.load() || aborted_.load()) {
        return {};
    }
    return channel_.async_send(ec, std::move(frame), boost::asio::use_future);
}

void BodyChannel::shut(std::atomic<bool>& flag) {
    std::lock_guard lock{send_mutex_};
    flag.store(true);
    // cancel() wakes a producer that waits for room (close() alone would leave it asleep) and fails a waiting
    // receive; it must come before close(), which changes the state cancel() relies on. The lock keeps a new
    // send from slipping in between the two.
    channel_.cancel();
    channel_.close();
}

void BodyChannel::abort() {
    // Drops the buffered frames; nothing here waits for room.
    shut(aborted_);
}

boost::asio::awaitable<std::optional<std::string>> BodyChannel::receive() {
    if (aborted_.load()) {
        throw boost::system::system_error{boost::asio::error::operation_aborted, "body aborted"};
    }
    auto [ec, frame] = co_await channel_.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec == kEndOfBody) {
        co_return std::nullopt;
    }
    if (ec || aborted_.load()) {
        throw boost::system::system_error{ec ? ec : boost::asio::error::operation_aborted, "body aborted"};
    }
    co_return std::optional<std::string>{std::move(frame)};
}

void BodyChannel::close() {
    shut(closed_);
}

} // namespace morvane::http
