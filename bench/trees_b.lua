-- Binary trees, the second spelling: a function makes a node, fills it and returns it, and a
-- parent takes its children as the results of calls. Trees of depth 4 to 14, walked to count
-- their nodes and replaced by the next one; one tree of depth 14 lives through all of it.
local function make(depth)
  local node = {}
  node.depth = depth
  if depth > 0 then
    node.left = make(depth - 1)
    node.right = make(depth - 1)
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
local longLived = make(maxDepth)
for depth = 4, maxDepth, 2 do
  local iterations = 1 << (maxDepth - depth + 4)
  local nodes = 0
  for _ = 1, iterations do
    local tree = make(depth)
    nodes = nodes + check(tree)
  end
  print(string.format("%d trees of depth %d, %d nodes", iterations, depth, nodes))
end
print(string.format("long lived tree of depth %d, %d nodes", maxDepth, check(longLived)))
