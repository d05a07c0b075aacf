/*
 * Puts a count and its noun into words; the table comes from the same list as the Noun enum, so
 * enum values index it.
 */
#include "report/counted.h"

namespace {

struct Forms {
    const char* one;
    const char* many;
};

constexpr Forms kForms[] = {
#define COUNTED_NOUN_FORMS(name, one, many) {one, many},
    COUNTED_NOUNS(COUNTED_NOUN_FORMS)
#undef COUNTED_NOUN_FORMS
};

}  // namespace

std::string Counted(size_t count, Noun noun) {
    const Forms& forms = kForms[static_cast<size_t>(noun)];
    return std::to_string(count) + " " + (count == 1 ? forms.one : forms.many);
}
