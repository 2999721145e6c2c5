local n = 1000
local p = {}
for i = 0, n - 1 do
    p[i] = { x = i * 7 % 1000, y = i * 13 % 1000, v = { x = i % 41 - 20, y = i % 23 - 11 }, hits = 0 }
end
for _ = 1, 1200 do
    for i = 0, n - 1 do
        p[i].x = p[i].x + p[i].v.x
        if p[i].x < 0 or p[i].x >= 1000 then
            p[i].v.x = -p[i].v.x
            p[i].x = p[i].x + 2 * p[i].v.x
            p[i].hits = p[i].hits + 1
        end
        p[i].y = p[i].y + p[i].v.y
        if p[i].y < 0 or p[i].y >= 1000 then
            p[i].v.y = -p[i].v.y
            p[i].y = p[i].y + 2 * p[i].v.y
            p[i].hits = p[i].hits + 1
        end
    end
end
local sum, hits = 0, 0
for i = 0, n - 1 do
    sum = sum + p[i].x + 3 * p[i].y
    hits = hits + p[i].hits
end
print(string.format("%d %d", sum, hits))
