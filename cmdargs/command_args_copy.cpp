// Copies, merges and the key-prefix convention by which a flat set carries groups ("G.sub") and
// arrays of sub-sets ("G.Count", "G[i].sub"). Prefixes match without regard to letter case; exact
// key lookups stay case-sensitive.
#include <boost/make_shared.hpp>
#include <vector>

#include "cmdargs/arg_value_text.h"
#include "cmdargs/command_args.h"
#include "core/exc/runtime_exc.h"
#include "core/text/no_case.h"

namespace pqx {

namespace {

void RequireSource(const args_ptr_t& source, const char* operation, const char* name) {
    if (!source) {
        throw exc::runtime_exc_t(std::string("CPQXCommandArgs::") + operation + "(): Incorrect parameter <" +
                                 name + ": {null}>");
    }
}

[[noreturn]] void ThrowBadFullKey(int code) {
    throw exc::runtime_exc_t("CPQXCommandArgs::ExtractIndexAndKeyName(" + std::to_string(code) +
                             "): Full name has incorrect format.");
}

}  // namespace

args_ptr_t CPQXCommandArgs::Clone() const {
    auto clone = Create();
    for (const auto& [key, item] : m_items)
        clone->m_items.emplace_hint(clone->m_items.end(), key, item.DeepCopy());
    return clone;
}

void CPQXCommandArgs::Move(const args_ptr_t& target, const args_ptr_t& source) {
    RequireSource(target, "Move", "target");
    RequireSource(source, "Move", "source");
    // Copied before the target is emptied, so that moving a set onto itself keeps its items.
    auto copy = source->Clone();
    target->m_items.swap(copy->m_items);
}

void CPQXCommandArgs::Merge(const args_ptr_t& source) {
    RequireSource(source, "Merge", "source");
    for (const auto& [key, item] : source->m_items) {
        if (m_items.count(key) == 0) m_items.emplace(key, item.DeepCopy());
    }
}

void CPQXCommandArgs::AddArgsWithPrefix(const args_ptr_t& source, const std::string& prefix) {
    RequireSource(source, "AddArgsWithPrefix", "source");
    // Copied first: adding a set to itself must not meet the items it has just added.
    std::vector<std::pair<std::string, SItem>> copies;
    copies.reserve(source->m_items.size());
    for (const auto& [key, item] : source->m_items)
        copies.emplace_back(prefix + "." + key, item.DeepCopy());
    for (auto& [key, item] : copies)
        m_items[key] = std::move(item);
}

args_ptr_t CPQXCommandArgs::GetArgsWithPrefix(const std::string& prefix) const {
    const std::string head = prefix + ".";
    auto result = Create();
    for (const auto& [key, item] : m_items) {
        if (StartsWithNoCase(key, head))
            result->m_items.emplace_hint(result->m_items.end(), key, item.DeepCopy());
    }
    return result;
}

args_ptr_t CPQXCommandArgs::GetInnerArgsWithPrefix(const std::string& prefix) const {
    const std::string head = prefix + ".";
    auto result = Create();
    for (const auto& [key, item] : m_items) {
        if (StartsWithNoCase(key, head)) result->m_items[key.substr(head.size())] = item.DeepCopy();
    }
    return result;
}

args_array_ptr_t CPQXCommandArgs::GetInnerArrayWithPrefix(const std::string& prefix) const {
    const std::string countKey = prefix + ".Count";
    if (!HasArgument(countKey)) {
        throw exc::runtime_exc_t(
            "CPQXCommandArgs::GetInnerArrayWithPrefix(): Failed to extract array of arguments with prefix '" +
            prefix + "'.");
    }
    const int32_t count = ArgTextToInt32(GetString(countKey));
    if (count < 0) {
        throw exc::runtime_exc_t("CPQXCommandArgs::GetInnerArrayWithPrefix(): Incorrect <count: " +
                                 std::to_string(count) + "> value.");
    }
    auto result = boost::make_shared<args_array_t>();
    result->reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        result->push_back(Create());

    const std::string head = prefix + "[";
    for (const auto& [key, item] : m_items) {
        if (!StartsWithNoCase(key, head)) continue;
        const auto [index, subKey] = ExtractIndexAndKeyName(key);
        if (index < 0 || index >= count) {
            throw exc::runtime_exc_t(
                "CPQXCommandArgs::GetInnerArrayWithPrefix(): Array index out of a range. Count = " +
                std::to_string(count) + ", FullKeyName = '" + key + "'.");
        }
        (*result)[static_cast<size_t>(index)]->m_items[subKey] = item.DeepCopy();
    }
    return result;
}

std::pair<int32_t, std::string> CPQXCommandArgs::ExtractIndexAndKeyName(const std::string& fullKey) {
    const size_t open = fullKey.find('[');
    const size_t close = fullKey.find(']');
    const size_t dot = fullKey.find('.');
    if (open == std::string::npos || close == std::string::npos || dot == std::string::npos)
        ThrowBadFullKey(1);
    if (close < open || dot < close) ThrowBadFullKey(2);
    if (close == open + 1) ThrowBadFullKey(3);
    return {ArgTextToInt32(fullKey.substr(open + 1, close - open - 1)), fullKey.substr(dot + 1)};
}

boost::shared_ptr<std::vector<std::string>> CPQXCommandArgs::MakeStringArray(
    const std::set<std::string>& texts) {
    return boost::make_shared<std::vector<std::string>>(texts.begin(), texts.end());
}

}  // namespace pqx
