// How many maps of a size the memory measurement holds at once, on both sides
// (sourcemap_bench.cpp has the same rule): one small map is below the noise of
// the JavaScript heap's accounting.
export function copiesFor(bytes) {
  return bytes < 1 << 20 ? 16 : 1;
}
