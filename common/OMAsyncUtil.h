// OMAsyncUtil: turns an operation that reports through a completion callback
// (typically a cross-process call) into a blocking call.
//
// Contract:
// - waitWrap runs the operation with a completion function and returns once
//   the completion has been called; a completion called at once, on the same
//   thread, returns without waiting.
// - The completion takes an action, runs it under the waiter's lock, marks
//   the wait done and wakes the waiter. The operation must call it exactly
//   once; a further call is ignored (and logged) instead of running its
//   action, because the waiter — and the result variable the action writes —
//   may already be gone.
// - There is no time limit: waits that need one add their own.
#pragma once

#include <functional>
#include <utility>

class OMAsyncUtil {
    // Keeps T out of the operation's type deduction: T comes from `result`
    // alone, so callers can pass a lambda.
    template <typename T>
    struct ResultOperation {
        using type = std::function<void(const std::function<void(T)>&)>;
    };

public:
    using Completion = std::function<void(const std::function<void()>& action)>;
    using Operation = std::function<void(const Completion& completion)>;

    static void waitWrap(const Operation& operation);

    // Typed form: the operation gets a callback taking the result value,
    // which is copied into `result`; returns `result`.
    template <typename T>
    static T waitAsync(const typename ResultOperation<T>::type& operation, T& result)
    {
        waitWrap([&](const Completion& completion) {
            std::function<void(T)> callback = [completion, &result](T value) {
                completion([&result, &value] { result = std::move(value); });
            };
            operation(callback);
        });
        return result;
    }
};
