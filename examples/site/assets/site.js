// Marks the page as running scripts: <html class="scripted">.
document.documentElement.className += " scripted";

// Marks the next sailing in the timetable.
(function () {
  var table = document.getElementById("sailings");
  if (!table) return;
  var now = new Date();
  var minutes = now.getHours() * 60 + now.getMinutes();
  var rows = table.getElementsByTagName("tr");
  for (var i = 1; i < rows.length; i++) {
    var parts = rows[i].cells[0].textContent.split(":");
    if (parseInt(parts[0], 10) * 60 + parseInt(parts[1], 10) >= minutes) {
      rows[i].className = "next";
      return;
    }
  }
})();
