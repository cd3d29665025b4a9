// The circular doubly linked list that every list of records uses. A head is a ListNode of its
// own; an empty list's head points to itself both ways. A record that lives on a list embeds its
// ListNode as its first field, so a node pointer is also the record's pointer.
#pragma once

#include "uefi/base_types.h"

struct ListNode {
  ListNode* Forward;
  ListNode* Back;
};

inline ListNode* InitListHead(ListNode* head) {
  head->Forward = head;
  head->Back = head;
  return head;
}

inline BOOLEAN IsEmptyList(const ListNode* head) { return head->Forward == head; }

// The first node, or the head itself when the list is empty.
inline ListNode* FirstListNode(const ListNode* head) { return head->Forward; }

// Next and previous share one shape, so that a caller can walk either way with one step
// function; the head is not needed to step.
inline ListNode* NextListNode(const ListNode* /*head*/, const ListNode* node) {
  return node->Forward;
}
inline ListNode* PreviousListNode(const ListNode* /*head*/, const ListNode* node) {
  return node->Back;
}

// Links `node` in directly before `before`.
inline void InsertListNodeBefore(ListNode* before, ListNode* node) {
  node->Forward = before;
  node->Back = before->Back;
  before->Back->Forward = node;
  before->Back = node;
}

// Adds `node` at the tail of the list.
inline ListNode* AppendListNode(ListNode* head, ListNode* node) {
  InsertListNodeBefore(head, node);
  return head;
}

// Joins the node's neighbours and returns the node that followed it. The node's own links are left
// as they were, so a walk that unlinks as it goes can still step from it.
inline ListNode* UnlinkListNode(ListNode* node) {
  ListNode* after = node->Forward;
  node->Back->Forward = after;
  after->Back = node->Back;
  return after;
}

// Swaps the places of two nodes of one list; returns `second`.
inline ListNode* ExchangeListNodes(ListNode* first, ListNode* second) {
  if (first == second) return second;
  ListNode* after = UnlinkListNode(first);
  if (after->Back == second) {  // second directly preceded first
    InsertListNodeBefore(second, first);
    return second;
  }
  InsertListNodeBefore(second->Forward, first);
  if (after == second) return second;  // first directly preceded second
  UnlinkListNode(second);
  InsertListNodeBefore(after, second);
  return second;
}
