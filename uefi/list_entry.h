// The links of a circular doubly linked list, as the runtime's image list and the shell's lists
// of records lay them out; an empty head points to itself both ways.
#pragma once

struct EFI_LIST_ENTRY {
  EFI_LIST_ENTRY* ForwardLink;
  EFI_LIST_ENTRY* BackLink;
};
