# Objects and their fields over a global list: 1024 particles with a position, a nested
# velocity object and a hit counter move in a 1024 x 1024 box for 1200 steps, bouncing off
# the walls (found with a mask), and count the steps they share a column with their successor.
class Velocity:
    __slots__ = ("x", "y")


class Particle:
    __slots__ = ("x", "y", "v", "hits")


n = 1024
p = []
meets = 0
for i in range(n):
    q = Particle()
    q.x = i * 7 & 1023
    q.y = i * 13 & 1023
    q.v = Velocity()
    q.v.x = (i & 31) - 16
    q.v.y = (i >> 5 & 15) - 8
    q.hits = 0
    p.append(q)
step = 0
while step < 1200:
    i = 0
    while i < n:
        q = p[i]
        q.x += q.v.x
        if q.x & ~1023:
            q.v.x = -q.v.x
            q.x += 2 * q.v.x
            q.hits += 1
        q.y += q.v.y
        if q.y & ~1023:
            q.v.y = -q.v.y
            q.y += 2 * q.v.y
            q.hits += 1
        if i and p[i - 1].x == q.x:
            meets += 1
        i += 1
    step += 1
total = sum(q.x + 3 * q.y for q in p)
hits = sum(q.hits for q in p)
print("%d %d %d" % (total, hits, meets))
