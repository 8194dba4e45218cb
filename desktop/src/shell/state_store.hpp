#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace norvexia_recorder_lib::shell {

// Values the application hands to the shell so that commands and threads can look them up from the
// application handle: at most one value per type. Thread-safe.
class StateStore {
public:
    // Stores `value`; false (and nothing changes) when a value of this type is stored already.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    // The stored value of type T, or null when none has been stored yet.
    template <class T>
    std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace norvexia_recorder_lib::shell
