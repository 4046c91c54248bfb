// Builds the parts of a meeting scene that repeat: every element with a
// data-labels attribute gets one entry per label (separated by ';'), in the
// shape its class asks for. The frame number after '#' moves the colours of
// the "video" tiles, as two captures of a live meeting differ, while the
// labels stay where they are.
//
// data-icons="POSITION:SHAPE ..." on a holder draws icons beside each label:
// "before" the label, "after" it (at a row's end), or "between" the name and
// the role that follows it ("(...)" or a separator). data-status gives a
// second line under each row's name, ';'-separated in the labels' order.
(function () {
  const shapes = {
    "mic-off": "M3 4.3 4.3 3 21 19.7 19.7 21l-4.4-4.4A7 7 0 0 1 13 17.9V21h-2v-3.1A7 7 0 0 1 5 11h2a5 5 0 0 0 7 4.6l-1.6-1.6A3 3 0 0 1 9 11v-.7zM12 2a3 3 0 0 1 3 3v5.2L9.1 4.3A3 3 0 0 1 12 2z",
    mic: "M12 2a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V5a3 3 0 0 0-3-3zm-7 9h2a5 5 0 0 0 10 0h2a7 7 0 0 1-6 6.9V21h-2v-3.1A7 7 0 0 1 5 11z",
    pin: "M16 3l5 5-3 1-4 4 1 5-2 1-3.5-4.5L4 20l-.5-.5 5.5-5.5L4.5 10.5l1-2 5 1 4-4z",
    crown: "M3 7l5 4 4-7 4 7 5-4-2 11H5zm2 12h14v2H5z",
    hand: "M8 4a1.5 1.5 0 0 1 3 0v7h1V2.5a1.5 1.5 0 0 1 3 0V11h1V4a1.5 1.5 0 0 1 3 0v10a8 8 0 0 1-14 5l-3-5a1.5 1.5 0 0 1 2.6-1.5L8 15z",
    dots: "M5 10a2 2 0 1 1 0 4 2 2 0 0 1 0-4zm7 0a2 2 0 1 1 0 4 2 2 0 0 1 0-4zm7 0a2 2 0 1 1 0 4 2 2 0 0 1 0-4z",
    camera: "M3 7h12v10H3zm13 3.5L21 7v10l-5-3.5z",
  };
  function icon(shape) {
    const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("class", "icon");
    const path = document.createElementNS("http://www.w3.org/2000/svg", "path");
    path.setAttribute("d", shapes[shape]);
    path.setAttribute("fill", "currentColor");
    svg.appendChild(path);
    return svg;
  }
  // The label's text with the icons the holder asks for, into `into`.
  function fill(into, label, icons) {
    const role = label.search(/ (\(|[-|·–—•] )/);
    const name = role > 0 ? label.slice(0, role) : label;
    into.append(...(icons.before ? [icon(icons.before)] : []), name);
    if (role > 0) {
      if (icons.between) into.append(icon(icons.between));
      into.append(label.slice(role));
    }
  }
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
    const icons = {};
    for (const entry of (holder.dataset.icons || "").split(/\s+/).filter((s) => s)) {
      const [at, shape] = entry.split(":");
      icons[at] = shape;
    }
    const statuses = (holder.dataset.status || "").split(";").map((s) => s.trim());
    labels.forEach((label, i) => {
      if (holder.classList.contains("tiles")) {
        const tile = document.createElement("div");
        tile.className = "tile";
        video(tile, i + labels.length);
        const name = document.createElement("span");
        name.className = "label";
        fill(name, label, icons);
        if (icons.after) name.append(icon(icons.after));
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
        fill(name, label, icons);
        if (statuses[i]) {
          const who = document.createElement("span");
          who.className = "who";
          const status = document.createElement("span");
          status.className = "status";
          status.textContent = statuses[i];
          who.append(name, status);
          row.append(dot, who);
        } else {
          row.append(dot, name);
        }
        if (icons.after) {
          const end = document.createElement("span");
          end.className = "end";
          end.append(icon(icons.after), icon("mic"));
          row.append(end);
        }
        holder.appendChild(row);
      }
    });
  }
  for (const el of document.querySelectorAll(".video")) video(el, 3);
})();
