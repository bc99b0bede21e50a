#include "mincut.h"

#include <algorithm>
#include <cmath>
// Boost.Graph's edge iterators trip GCC's flow analysis in its own headers
// (an optional it fills before use); nothing of ours is hidden by this.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/boykov_kolmogorov_max_flow.hpp>

namespace mincut {
namespace {

using TTraits = boost::adjacency_list_traits<boost::vecS, boost::vecS, boost::directedS>;
using TGraph = boost::adjacency_list<
    boost::vecS, boost::vecS, boost::directedS,
    boost::property<boost::vertex_index_t, long,
    boost::property<boost::vertex_color_t, boost::default_color_type,
    boost::property<boost::vertex_distance_t, long,
    boost::property<boost::vertex_predecessor_t, TTraits::edge_descriptor>>>>,
    boost::property<boost::edge_capacity_t, double,
    boost::property<boost::edge_residual_capacity_t, double,
    boost::property<boost::edge_reverse_t, TTraits::edge_descriptor>>>>;

}  // namespace

struct TBinaryCut::TImpl {
  int n = 0;
  TGraph g;
  std::vector<double> keep, take;
  explicit TImpl(int variables)
      : n(variables), g(std::size_t(variables) + 2),
        keep(std::size_t(variables), 0.0), take(std::size_t(variables), 0.0) {}
  void Link(std::size_t u, std::size_t v, double forward, double backward) {
    auto capacity = boost::get(boost::edge_capacity, g);
    auto reverse = boost::get(boost::edge_reverse, g);
    const auto e = boost::add_edge(u, v, g).first;
    const auto er = boost::add_edge(v, u, g).first;
    capacity[e] = forward;
    capacity[er] = backward;
    reverse[e] = er;
    reverse[er] = e;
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
  const std::size_t n = std::size_t(impl_->n);
  const std::size_t source = n, sink = n + 1;
  for (std::size_t v = 0; v < n; ++v) {
    // Source side keeps: the link from the source is cut when v takes.
    const double common = std::min(impl_->keep[v], impl_->take[v]);
    const double k = impl_->keep[v] - common, t = impl_->take[v] - common;
    if (t > 0) impl_->Link(source, v, t, 0.0);
    if (k > 0) impl_->Link(v, sink, k, 0.0);
  }
  std::vector<bool> takes(n, false);
  if (n == 0) return takes;
  boost::boykov_kolmogorov_max_flow(impl_->g, source, sink);
  auto colour = boost::get(boost::vertex_color, impl_->g);
  for (std::size_t v = 0; v < n; ++v) takes[v] = colour[v] != boost::black_color;
  return takes;
}

}  // namespace mincut
