#include "trevask/files/partial_name.h"

#include <cstdint>
#include <filesystem>
#include <random>

namespace {

constexpr size_t tagLength = 8;
constexpr size_t checkLength = 8;
constexpr char tagLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// FNV-1a over the stem and the tag: no secret, only a check that a
// name chosen by a person cannot pass by chance (one in four billion).
std::string checkFor(const std::string& stemName, const std::string& tag)
{
    uint32_t hash = 2166136261u;
    auto add = [&hash](const std::string& text) {
        for (const char c : text) {
            hash ^= static_cast<uint8_t>(c);
            hash *= 16777619u;
        }
    };
    add(stemName);
    add("/trevask/");
    add(tag);
    static const char hex[] = "0123456789abcdef";
    std::string check(checkLength, '0');
    for (size_t i = 0; i < checkLength; ++i)
        check[checkLength - 1 - i] = hex[(hash >> (4 * i)) & 0xf];
    return check;
}

std::string randomTag()
{
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof tagLetters - 2);
    std::string tag(tagLength, 'a');
    for (char& c : tag)
        c = tagLetters[pick(random)];
    return tag;
}

}  // namespace

std::string newCheckedName(const std::string& stem)
{
    const std::string tag = randomTag();
    return stem + "-" + tag + "-" + checkFor(std::filesystem::path(stem).filename().string(), tag);
}

bool isCheckedName(const std::string& fileName, const std::string& stemName)
{
    const std::string prefix = stemName + "-";
    if (fileName.size() != prefix.size() + tagLength + 1 + checkLength ||
        fileName.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string tag = fileName.substr(prefix.size(), tagLength);
    if (tag.find_first_not_of(tagLetters) != std::string::npos || fileName[prefix.size() + tagLength] != '-')
        return false;
    return fileName.compare(prefix.size() + tagLength + 1, checkLength, checkFor(stemName, tag)) == 0;
}

std::string newPartialName(const std::string& path)
{
    return newCheckedName(path + ".partial");
}

bool isPartialName(const std::string& fileName, const std::string& targetName)
{
    return isCheckedName(fileName, targetName + ".partial");
}
