#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// A test name's last part made from the text that describes a parameter, in the letters, digits
// and underscores a name may hold: "->" becomes "To", a minus sign before a digit "Minus", and
// every other run of characters one underscore. The name stays the same from build to build,
// where the printed bytes of a parameter hold its pointers.
inline std::string ParamName(const std::string& text) {
    std::string name;
    bool gap = false;
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const char* word = nullptr;
        if (text.compare(i, 2, "->") == 0) {
            word = "To";
            i++;
        } else if (c == '-' && i + 1 < text.size() && std::isdigit((unsigned char)text[i + 1])) {
            word = "Minus";
        } else if (!std::isalnum(c)) {
            gap = true;
            continue;
        }
        if (gap && !name.empty())
            name += '_';
        gap = false;
        if (word != nullptr)
            name += word;
        else
            name += char(c);
    }
    return name.empty() ? "_" : name;
}

// Names each parameter of a suite by ParamName of its printed value (PrintTo or operator<<).
struct PrintedParamName {
    template <class T>
    std::string operator()(const testing::TestParamInfo<T>& info) const {
        return ParamName(testing::PrintToString(info.param));
    }
};
