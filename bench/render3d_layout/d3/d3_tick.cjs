// d3-force's simulation on a graph file written by the layout benchmark
// ({"nodes": [[x, y], ...], "links": [[source, target], ...]}): many-body
// repulsion with theta 1 and link springs, ticked by hand. Prints the mean
// milliseconds per tick. d3-force is Debian's (node-d3-force), loaded from
// the folder given.
//
//   node d3_tick.cjs D3_FORCE_DIR GRAPH TICKS
'use strict';
const { readFileSync } = require('node:fs');

const [d3Dir, graphFile, ticksText] = process.argv.slice(2);
const { forceLink, forceManyBody, forceSimulation } = require(d3Dir);
const graph = JSON.parse(readFileSync(graphFile, 'utf8'));
const nodes = graph.nodes.map(([x, y]) => ({ x, y }));
const links = graph.links.map(([source, target]) => ({ source, target }));
const simulation = forceSimulation(nodes)
  .force('charge', forceManyBody().theta(1))
  .force('link', forceLink(links))
  .stop();

const ticks = Number(ticksText);
for (let i = 0; i < 3; ++i) simulation.tick();
const start = process.hrtime.bigint();
for (let i = 0; i < ticks; ++i) simulation.tick();
const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
console.log((elapsed / ticks).toFixed(3));
