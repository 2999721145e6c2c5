class Velocity:
    def __init__(self, x, y):
        self.x = x
        self.y = y


class Particle:
    def __init__(self, x, y, v):
        self.x = x
        self.y = y
        self.v = v
        self.hits = 0


n = 1000
p = [Particle(i * 7 % 1000, i * 13 % 1000, Velocity(i % 41 - 20, i % 23 - 11)) for i in range(n)]
for step in range(1200):
    for i in range(n):
        p[i].x += p[i].v.x
        if p[i].x < 0 or p[i].x >= 1000:
            p[i].v.x = -p[i].v.x
            p[i].x += 2 * p[i].v.x
            p[i].hits += 1
        p[i].y += p[i].v.y
        if p[i].y < 0 or p[i].y >= 1000:
            p[i].v.y = -p[i].v.y
            p[i].y += 2 * p[i].v.y
            p[i].hits += 1
total = 0
hits = 0
for i in range(n):
    total += p[i].x + 3 * p[i].y
    hits += p[i].hits
print(total, hits)
