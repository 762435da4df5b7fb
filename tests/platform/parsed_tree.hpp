#pragma once
// Parses markup with the HTML5 parser, unguarded, and sums up the tree it builds.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include <gumbo.h>

namespace orvo::html {

struct ParsedTree {
  std::size_t depth = 0;           // of the deepest node
  std::size_t nodes = 0;           // elements, text and comments
  std::size_t attributes = 0;      // over all elements
  std::size_t most_attributes = 0; // of one element
  std::size_t root_attributes = 0; // of html, head and body together
};

inline ParsedTree parse_tree(std::string_view markup) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, markup.data(), markup.size());
  ParsedTree tree;
  std::vector<std::pair<const GumboNode*, std::size_t>> pending{{output->root, 1}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    ++tree.nodes;
    tree.depth = std::max(tree.depth, depth);
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& element = node->v.element;
    tree.attributes += element.attributes.length;
    tree.most_attributes = std::max<std::size_t>(tree.most_attributes, element.attributes.length);
    if (element.tag == GUMBO_TAG_HTML || element.tag == GUMBO_TAG_HEAD || element.tag == GUMBO_TAG_BODY)
      tree.root_attributes += element.attributes.length;
    for (unsigned i = 0; i < element.children.length; ++i)
      pending.emplace_back(static_cast<const GumboNode*>(element.children.data[i]), depth + 1);
  }
  gumbo_destroy_output(&options, output);
  return tree;
}

}  // namespace orvo::html
