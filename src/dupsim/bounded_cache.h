#pragma once
// An insertion-ordered map used as a least-recently-used list: a hit moves the key
// to the end; an insert stores the value, moves the key to the end and then drops
// one entry from the front when the map holds more than its limit. Not locked:
// the owner guards it.
#include <cstddef>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tidyfold {

template <typename Key, typename Value, typename Hash = std::hash<Key>>
class BoundedCache {
public:
    std::optional<Value> get(const Key &key)
    {
        auto it = m_index.find(key);
        if (it == m_index.end())
            return std::nullopt;
        m_order.splice(m_order.end(), m_order, it->second);
        return it->second->second;
    }

    void put(const Key &key, Value value, std::size_t limit)
    {
        auto it = m_index.find(key);
        if (it != m_index.end()) {
            it->second->second = std::move(value);
            m_order.splice(m_order.end(), m_order, it->second);
        } else {
            m_order.emplace_back(key, std::move(value));
            m_index.emplace(key, std::prev(m_order.end()));
        }
        if (m_order.size() > limit) {
            m_index.erase(m_order.front().first);
            m_order.pop_front();
        }
    }

    void clear()
    {
        m_index.clear();
        m_order.clear();
    }
    std::size_t size() const { return m_order.size(); }
    bool contains(const Key &key) const { return m_index.count(key) != 0; }
    // Keys from least to most recently used.
    template <typename F>
    void for_each(F f) const
    {
        for (const auto &[k, v] : m_order)
            f(k, v);
    }

private:
    std::list<std::pair<Key, Value>> m_order;
    std::unordered_map<Key, typename std::list<std::pair<Key, Value>>::iterator, Hash> m_index;
};

}  // namespace tidyfold
