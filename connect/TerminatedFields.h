// Texts made of items that each end with a separator ("a:b:c:"), as the remembered
// connection mode and the port-forward service's answer are. Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

// The items of `text` that are followed by `separator`; text after the last separator
// is not an item.
inline std::vector<std::string> TerminatedFields(const std::string& text, char separator) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (std::size_t end = text.find(separator); end != std::string::npos;
         end = text.find(separator, start)) {
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}
