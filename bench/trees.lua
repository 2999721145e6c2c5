-- Binary trees: trees of depth 4 to 14 built recursively, walked to count their nodes and
-- dropped, many of the small ones; one tree of depth 14 lives through all of it.
local function build(depth)
  local node = { depth = depth }
  if depth > 0 then
    node.left = build(depth - 1)
    node.right = build(depth - 1)
  end
  return node
end

local function check(node)
  if node.depth == 0 then
    return 1
  end
  return 1 + check(node.left) + check(node.right)
end

local maxDepth = 14
local longLived = build(maxDepth)
for depth = 4, maxDepth, 2 do
  local iterations = 1 << (maxDepth - depth + 4)
  local nodes = 0
  for _ = 1, iterations do
    local tree = build(depth)
    nodes = nodes + check(tree)
  end
  print(string.format("%d trees of depth %d, %d nodes", iterations, depth, nodes))
end
print(string.format("long lived tree of depth %d, %d nodes", maxDepth, check(longLived)))
