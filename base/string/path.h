// The two path routines that every file command uses, on paths such as fs0:\dir\file: '\' is the
// separator and a name ending in ':' is the volume. Both work in place and only ever shorten.
#pragma once

#include "uefi/base_types.h"

// Cuts the last element, keeping the separator before it ("fs0:\a\b" becomes "fs0:\a\"). FALSE,
// with the path unchanged, when there is nothing to cut ("fs0:\", "a", an empty or null path).
BOOLEAN RemoveLastPathElement(CHAR16* path);

// Turns '/' into '\', folds doubled separators and "\.\", and resolves ".." against the element
// before it. Returns the path (null for null).
CHAR16* NormalizePath(CHAR16* path);
