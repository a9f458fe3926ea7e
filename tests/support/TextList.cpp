// Keeping appended texts.
#include "TextList.h"

void TextList::AddItem(const std::wstring& text) { items.push_back(text); }
