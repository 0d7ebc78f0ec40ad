#include "categories.h"

const CategoryName& NameOf(JunkCategory number)
{
    for (const CategoryName& name : kCategoryNames) {
        if (name.number == number) {
            return name;
        }
    }
    return kCategoryNames[0];  // the parser lets only the five through
}
