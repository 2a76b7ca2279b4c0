/** The collapsed sidebar's rail until the full sidebar takes its place. */
export function SidebarRail() {
  return (
    <nav className="sidebar collapsed" aria-label="Sidebar">
      <div className="logo" aria-label="Morvane">
        M
      </div>
    </nav>
  );
}
