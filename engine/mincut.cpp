#include "mincut.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
// Boost.Graph's edge iterators trip GCC's flow analysis in its own headers
// (an optional it fills before use); nothing of ours is hidden by this.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/property_map/property_map.hpp>

namespace mincut {
namespace {

// The graph is built once, from all its edges at the end: a compressed
// sparse row graph holds them in a few arrays, where a graph grown edge by
// edge holds a vector per vertex and costs an allocation for most edges.
using TGraph = boost::compressed_sparse_row_graph<boost::directedS>;
using TVertex = boost::graph_traits<TGraph>::vertex_descriptor;
using TEdge = boost::graph_traits<TGraph>::edge_descriptor;

}  // namespace

struct TBinaryCut::TImpl {
  int n = 0;
  std::vector<double> keep, take;
  // Arcs in the order they were made; arc i ^ 1 is arc i's reverse.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> arcs;
  std::vector<double> capacity;
  explicit TImpl(int variables)
      : n(variables), keep(std::size_t(variables), 0.0),
        take(std::size_t(variables), 0.0) {}
  void Link(std::size_t u, std::size_t v, double forward, double backward) {
    arcs.emplace_back(std::uint32_t(u), std::uint32_t(v));
    capacity.push_back(forward);
    arcs.emplace_back(std::uint32_t(v), std::uint32_t(u));
    capacity.push_back(backward);
  }
};

TBinaryCut::TBinaryCut(int variables) : impl_(new TImpl(variables)) {}
TBinaryCut::~TBinaryCut() { delete impl_; }

void TBinaryCut::AddUnary(int v, double keep, double take) {
  impl_->keep[std::size_t(v)] += keep;
  impl_->take[std::size_t(v)] += take;
}

void TBinaryCut::AddPair(int u, int v, double e00, double e01, double e10, double e11) {
  e00 = std::min(e00, e01 + e10 - e11);
  // E = e00 + (e10 - e00) xu + (e11 - e10) xv + (e01 + e10 - e00 - e11)(1 - xu) xv
  const double a = e10 - e00, b = e11 - e10;
  (a >= 0 ? impl_->take[std::size_t(u)] : impl_->keep[std::size_t(u)]) += std::abs(a);
  (b >= 0 ? impl_->take[std::size_t(v)] : impl_->keep[std::size_t(v)]) += std::abs(b);
  const double lambda = e01 + e10 - e00 - e11;
  if (lambda > 0) impl_->Link(std::size_t(u), std::size_t(v), lambda, 0.0);
}

std::vector<bool> TBinaryCut::Solve() {
  TImpl& m = *impl_;
  const std::size_t n = std::size_t(m.n);
  const std::size_t source = n, sink = n + 1;
  for (std::size_t v = 0; v < n; ++v) {
    // Source side keeps: the link from the source is cut when v takes.
    const double common = std::min(m.keep[v], m.take[v]);
    const double k = m.keep[v] - common, t = m.take[v] - common;
    if (t > 0) m.Link(source, v, t, 0.0);
    if (k > 0) m.Link(v, sink, k, 0.0);
  }
  std::vector<bool> takes(n, false);
  if (n == 0) return takes;

  // Arcs sorted by their tail, each vertex's in the order they were made
  // (a stable counting sort), so that the search meets them in that order.
  const std::size_t vertices = n + 2, arcCount = m.arcs.size();
  std::vector<std::size_t> start(vertices + 1, 0);
  for (const auto& a : m.arcs) ++start[a.first + 1];
  for (std::size_t v = 0; v < vertices; ++v) start[v + 1] += start[v];
  std::vector<std::size_t> slot(arcCount);
  {
    std::vector<std::size_t> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < arcCount; ++i) slot[i] = next[m.arcs[i].first]++;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted(arcCount);
  for (std::size_t i = 0; i < arcCount; ++i) sorted[slot[i]] = m.arcs[i];
  const TGraph g(boost::edges_are_sorted, sorted.begin(), sorted.end(), vertices);

  std::vector<double> capacity(arcCount), residual(arcCount);
  std::vector<TEdge> reverse(arcCount);
  for (std::size_t i = 0; i < arcCount; ++i) {
    capacity[slot[i]] = m.capacity[i];
    const std::size_t r = slot[i ^ 1];
    reverse[slot[i]] = TEdge(TVertex(m.arcs[i ^ 1].first), r);
  }
  const auto edgeIndex = boost::get(boost::edge_index, g);
  const auto vertexIndex = boost::get(boost::vertex_index, g);
  std::vector<TEdge> predecessor(vertices);
  std::vector<boost::default_color_type> colour(vertices);
  std::vector<long> distance(vertices);
  boost::boykov_kolmogorov_max_flow(
      const_cast<TGraph&>(g),
      boost::make_iterator_property_map(capacity.begin(), edgeIndex),
      boost::make_iterator_property_map(residual.begin(), edgeIndex),
      boost::make_iterator_property_map(reverse.begin(), edgeIndex),
      boost::make_iterator_property_map(predecessor.begin(), vertexIndex),
      boost::make_iterator_property_map(colour.begin(), vertexIndex),
      boost::make_iterator_property_map(distance.begin(), vertexIndex),
      vertexIndex, TVertex(source), TVertex(sink));
  for (std::size_t v = 0; v < n; ++v) takes[v] = colour[v] != boost::black_color;
  return takes;
}

}  // namespace mincut
