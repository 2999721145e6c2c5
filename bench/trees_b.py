# Binary trees, the second spelling: a function makes a node, fills it and returns it, and a
# parent takes its children as the results of calls. Trees of depth 4 to 14, walked to count
# their nodes and replaced by the next one; one tree of depth 14 lives through all of it.
class Node:
    __slots__ = ("depth", "left", "right")


def make(depth):
    node = Node()
    node.depth = depth
    if depth > 0:
        node.left = make(depth - 1)
        node.right = make(depth - 1)
    return node


def check(node):
    if node.depth == 0:
        return 1
    return 1 + check(node.left) + check(node.right)


def main():
    max_depth = 14
    long_lived = make(max_depth)
    for depth in range(4, max_depth + 1, 2):
        iterations = 1 << (max_depth - depth + 4)
        nodes = 0
        for _ in range(iterations):
            tree = make(depth)
            nodes += check(tree)
        print("%d trees of depth %d, %d nodes" % (iterations, depth, nodes))
    print("long lived tree of depth %d, %d nodes" % (max_depth, check(long_lived)))


main()
