// Builds the parts of a meeting scene that repeat: every element with a
// data-labels attribute gets one entry per label (separated by ';'), in the
// shape its class asks for. The frame number after '#' moves the colours of
// the "video" tiles, as two captures of a live meeting differ, while the
// labels stay where they are.
(function () {
  const frame = parseInt(location.hash.slice(1) || "0", 10);
  const hue = (i) => (i * 47 + frame * 23) % 360;
  function video(el, i) {
    const a = hue(i), b = (a + 70) % 360;
    el.style.background =
      `radial-gradient(circle at ${45 + ((i + frame) % 4) * 3}% 42%, hsl(${a}, 35%, 62%) 0 18%, transparent 19%),` +
      `linear-gradient(${120 + frame * 9}deg, hsl(${a}, 45%, 38%), hsl(${b}, 50%, 24%))`;
  }
  for (const holder of document.querySelectorAll("[data-labels]")) {
    const labels = holder.dataset.labels.split(";").map((s) => s.trim()).filter((s) => s);
    labels.forEach((label, i) => {
      if (holder.classList.contains("tiles")) {
        const tile = document.createElement("div");
        tile.className = "tile";
        video(tile, i + labels.length);
        const name = document.createElement("span");
        name.className = "label";
        name.textContent = label;
        tile.appendChild(name);
        holder.appendChild(tile);
      } else {
        const row = document.createElement("div");
        row.className = "row";
        const dot = document.createElement("span");
        dot.className = "avatar";
        dot.textContent = label.slice(0, 1);
        dot.style.background = `hsl(${hue(i)}, 40%, 45%)`;
        const name = document.createElement("span");
        name.className = "name";
        name.textContent = label;
        row.append(dot, name);
        holder.appendChild(row);
      }
    });
  }
  for (const el of document.querySelectorAll(".video")) video(el, 3);
})();
